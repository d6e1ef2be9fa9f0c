/*
 * Holds process-wide state: a debug level and the original argv[0], where null is stored as an
 * empty string.
 */
#include "qxl/process_globals.h"

namespace QXL {

int debug_level = 0;

namespace {
std::string& argv0() {
    static std::string value;
    return value;
}
}  // namespace

void set_original_argv0(const char* value) { argv0() = value ? value : ""; }

const std::string& get_original_argv0() { return argv0(); }

}  // namespace QXL
