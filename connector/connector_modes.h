// The three things qxcpcon does, one per run. Each answers the program's
// result (its low 8 bits become the exit status).
#pragma once

#include <string>

#include "call_operator.h"

class WebCP;

// Prints the panel's redirection ports, asked of the agent over `op`:
// 0, or the agent call's error code.
int run_port_mode(const QXCPCallOperatorSP& op);

// Answers the request packet in the file ("-": standard input) with the
// operator and prints the response body: 0; 1 when the answer has no body;
// the loading's result when the packet cannot be read.
int run_request_mode(WebCP& op, const std::string& requestPath);

// Applies the stylesheet to the input document ("-": standard input) and
// writes the result to standard output, or, with `inPlace` and a file
// input, over the input file: 0; the transformation's failure; 1 when it
// gave no body; -1 when the result could not be written.
int run_transformation_mode(WebCP& op, const std::string& stylesheetPath, const std::string& inputPath,
                            bool inPlace);
