// The protocol's time text: UTC in ISO 8601 form, "2008-03-07T14:05:09+0000".
#pragma once

#include <ctime>
#include <string>

namespace QXL {

std::string time2str(time_t t);
// -1 when the text is no time.
time_t str2time(const std::string& text);

// A new unique message id.
std::string generateID();

}  // namespace QXL
