/*
 * Scans the format once and refuses it at the first form regexWritePlainFormat, which does not
 * check again, would miswrite.
 */
#include "regex_plain_format.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool regexIsPlainFormat(std::string_view format) {
    const std::size_t n = format.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(format[i]);
        if (c >= 0x80 || c == '\\') return false;
        if (c != '$' || i + 1 == n) continue;
        const char next = format[i + 1];
        if (next == '$' || next == '&') {
            // Steps past the pair, so the second "$" of "$$1" does not start a group.
            ++i;
            continue;
        }
        std::size_t digits = 0;
        while (i + 1 + digits < n && is_digit(format[i + 1 + digits])) ++digits;
        // Nine digits give at most 999999999, which fits the writer's int; no digits means a form
        // such as "$+".
        if (digits == 0 || digits > kPlainFormatDigits) return false;
        i += digits;
    }
    return true;
}
