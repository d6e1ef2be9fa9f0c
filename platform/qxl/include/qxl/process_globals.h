// Process-wide settings of the SDK that a program sets once at start: the
// SDK's own debug verbosity and the program's argv[0] (what a forked helper
// reports itself as).
#pragma once

#include <string>

namespace QXL {

// The SDK's debug verbosity; 0 keeps the library quiet.
extern int debug_level;

void set_original_argv0(const char* argv0);
// The recorded argv[0], empty before set_original_argv0.
const std::string& get_original_argv0();

}  // namespace QXL
