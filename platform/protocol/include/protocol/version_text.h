// The protocol version's text form: "x.y.z" stands for x*10000 + y*100 + z.
#pragma once

#include <string>

namespace QXL {

// Digits gather into a number; every other character, and the end, shift
// the total by two decimal places and add the number: "4.0.0" is 40000,
// "4.1" is 401, "" is 0.
int versionFromText(const std::string& text);
// "%d.%d.%d" of v/10000, (v/100)%100 and v%100.
std::string versionToText(int version);

}  // namespace QXL
