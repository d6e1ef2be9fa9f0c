// The protocol's time text: UTC in ISO 8601 form, "2008-03-07T14:05:09+0000".
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace QXL {

// Always written with the offset "+0000"; the empty string for a time
// outside the years 0000 to 9999.
std::string time2str(time_t t);
// The same text written into `out` (NUL-terminated) without a string: its
// length, kTimeTextLength, or 0 where time2str answers "".
constexpr std::size_t kTimeTextLength = 24;
std::size_t time2str(time_t t, char (&out)[kTimeTextLength + 1]);
// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z", "+HHMM" or "-HHMM"; -1 when
// the text is no time (other forms, fields out of range, trailing text).
time_t str2time(const std::string& text);
// The same reading of the `length` bytes at `text`, for a caller holding
// the text elsewhere than in a string.
time_t str2time(const char* text, std::size_t length);

// A new unique message id: 32 lower-case hex digits.
std::string generateID();

}  // namespace QXL
