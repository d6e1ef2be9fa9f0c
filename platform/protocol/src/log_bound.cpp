#include "protocol/log_bound.h"

std::string bounded_log_value(const char* data, size_t length) {
    if (length <= kLogValueBound) return std::string(data, length);
    // A UTF-8 character cut in two would leave a broken byte in the line:
    // the cut steps back to the start of the character it falls in.
    size_t cut = kLogValueBound;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80; ++back) --cut;
    return std::string(data, cut) + log_cut_marker(length);
}

std::string log_cut_marker(size_t length) { return "...[" + std::to_string(length) + " bytes]"; }

std::string bounded_log_value(const std::string& value) {
    return value.size() <= kLogValueBound ? value : bounded_log_value(value.data(), value.size());
}
