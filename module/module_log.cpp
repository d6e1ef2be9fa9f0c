/*
 * Turns values into text fit for a single log line. Formatting sizes its string exactly, and two
 * escapers rewrite bytes as \xHH: the stricter one also escapes the backslash and bounds its
 * output, while the other takes a finished line and leaves backslashes alone, so escapes already
 * made are not doubled.
 */
#include "module_log.h"

#include <cstdarg>
#include <cstdio>

#include "protocol/log_bound.h"

namespace qxcpmod {

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures, and it uses up the list it reads, hence the copy; an error or an
    // empty result leaves the string empty.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a final NUL, so "ab" needs 3 bytes here and is cut back to 2
        // afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

namespace {

const char hex[] = "0123456789abcdef";

}  // namespace

std::string printable_text(const char* data, size_t length) {
    std::string out;
    const size_t shown = length <= kLogValueBound ? length : kLogValueBound;
    out.reserve(shown);
    for (size_t i = 0; i < shown; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // Every byte above 0x7E is escaped: a cut between two bytes of a
    // character leaves nothing broken.
    if (shown < length) out += log_cut_marker(length);
    return out;
}

std::string log_line_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace qxcpmod
