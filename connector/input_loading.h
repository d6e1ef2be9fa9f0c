// Reading the message a mode works on: a request packet or a
// transformation's input document.
#pragma once

#include <string>

#include "sdk/message.h"

// The path names standard input.
bool is_standard_input(const std::string& path);

// Fills `message` from the file at `path` with the message's own load
// operation, or, for "-", from everything on standard input parsed by the
// message's protocol. The load's or parse's result: 0, or non-zero after
// "can't read file %s: %m" or "failed to parse request from %s" was logged.
int load_connector_input(const std::string& path, QXL::QXLMessage& message);
