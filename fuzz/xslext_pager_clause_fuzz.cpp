// The placeholders of kp:xchg-sql's filter clause on arbitrary bytes: a
// clause is either refused or rewritten so that no brace is left outside a
// quoted literal and the quoted literals come out as they went in (unless
// a placeholder holds a quote), and a clause without braces comes out
// unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sql_pager/sql_pager_functions.h"

namespace {

// The quoted literals of a clause in order, and whether a brace stands
// outside them.
std::vector<std::string> literals(const std::string& clause, bool* braceOutside) {
    std::vector<std::string> out;
    bool quoted = false;
    *braceOutside = false;
    for (char c : clause) {
        if (c == '\'') {
            if (!quoted) out.emplace_back();
            quoted = !quoted;
            continue;
        }
        if (quoted)
            out.back() += c;
        else if (c == '{' || c == '}')
            *braceOutside = true;
    }
    return out;
}

// Whether some "{" is followed by a quote before the next "}": such a
// placeholder would name a field with a quote, which changes the quoting of
// what follows it (the agent refuses the field).
bool quoteInBraces(const std::string& clause) {
    for (std::string::size_type open = clause.find('{'); open != std::string::npos; open = clause.find('{', open + 1)) {
        const std::string::size_type close = clause.find('}', open);
        if (clause.find('\'', open) < close) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string clause(reinterpret_cast<const char*>(data), size);
    std::string out;
    if (!rewrite_pager_placeholders(clause, out)) return 0;
    if (clause.find_first_of("{}") == std::string::npos && out != clause) __builtin_trap();
    if (quoteInBraces(clause)) return 0;
    bool before = false, after = false;
    if (literals(out, &after) != literals(clause, &before) || after) __builtin_trap();
    return 0;
}
