// The command line of qxcpcon: what the user asked for, read with
// getopt_long, and the usage text.
#pragma once

#include <string>

struct ConnectorOptions {
    std::string configPath;      // -f; the fixed configuration path otherwise
    int debugLevel = -1;         // -d; -1 keeps the configuration file's level
    bool portMode = false;       // -p
    bool requestMode = false;    // -r
    std::string requestPath;     // its file, "-" for standard input
    bool transformMode = false;  // -x
    std::string stylesheetPath;  // its stylesheet
    std::string inputPath;       // its input: the first argument after the options
    bool inPlace = false;        // -i
    bool connect = true;         // cleared by -n
};

// Fills `options` from the arguments. 0, or -1 once the usage has been
// written to standard error (-h, an unknown option or a missing value, -x
// without an input argument, -i without -x).
int parse_connector_options(int argc, char** argv, ConnectorOptions& options);

// The usage text, to standard error.
void print_connector_usage();
