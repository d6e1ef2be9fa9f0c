// The stand-in agent's directory search filters: any text either parses
// into a filter that matches without crashing, or is refused with a
// reason; nothing recurses without bound. A value escaped the way the
// panel escapes the values it puts into a filter always parses and matches
// exactly that value, whatever bytes it holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dir_filter.h"

namespace {

// Every character special in a filter value as "\XX".
std::string escaped(const std::string& value) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            out += '\\';
            out += hex[(static_cast<unsigned char>(c) >> 4) & 0xf];
            out += hex[static_cast<unsigned char>(c) & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the use: raw filter text, or a value to escape.
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const qxagent::DirAttributes entry = {
        {"userLogin", "jdoe"}, {"mail", "jdoe@example.com"}, {"objectClass", "top"}, {"cn", text}};
    qxagent::DirFilter filter;
    std::string error;
    if (data[0] & 1) {
        if (qxagent::DirFilter::parse(text, &filter, &error) == 0) {
            filter.matches(entry);
        } else if (error.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    const std::string clause = "(&(cn=" + escaped(text) + ")(objectClass=*))";
    if (clause.size() > 64 * 1024) return 0;
    if (qxagent::DirFilter::parse(clause, &filter, &error) != 0 || !filter.matches(entry)) __builtin_trap();
    // The escaped value never stands for another one.
    const qxagent::DirAttributes other = {{"cn", text + "x"}, {"objectClass", "top"}};
    if (filter.matches(other)) __builtin_trap();
    return 0;
}
