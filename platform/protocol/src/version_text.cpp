/*
 * Turns dotted version text into one number with two decimal digits for each later part, and back:
 * "1.2.3" runs through 1 and 102 to 10203. Characters other than digits act as separators.
 */
#include "protocol/version_text.h"

#include <cstdio>

namespace QXL {

int versionFromText(const std::string& text) {
    // Unsigned arithmetic keeps absurd input defined.
    unsigned total = 0;
    unsigned number = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            number = number * 10u + static_cast<unsigned>(c - '0');
        } else {
            total = total * 100u + number;
            number = 0;
        }
    }
    return static_cast<int>(total * 100u + number);
}

std::string versionToText(int version) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d.%d.%d", version / 10000, (version / 100) % 100, version % 100);
    return buf;
}

}  // namespace QXL
