/*
 * Copies the clause in one pass, tracking whether it is inside a quoted literal and where an open
 * placeholder began. For example, {env/eid} = '{x}' becomes pager.env.eid = '{x}'.
 */
#include "sql_pager_functions.h"

bool rewrite_pager_placeholders(const std::string& clause, std::string& out) {
    out.clear();
    // A placeholder grows by four characters, six for "pager." less two braces, so the reserve
    // covers four of them; more only cost a reallocation.
    out.reserve(clause.size() + 16);
    bool quoted = false;
    std::string::size_type open = std::string::npos;
    for (std::string::size_type i = 0; i < clause.size(); ++i) {
        const char c = clause[i];
        if (open != std::string::npos) {
            if (c == '{') return false;
            if (c != '}') continue;
            if (i == open + 1) return false;
            std::string path = clause.substr(open + 1, i - open - 1);
            for (char& p : path)
                if (p == '/') p = '.';
            out += "pager.";
            out += path;
            open = std::string::npos;
            continue;
        }
        // A doubled quote inside a literal closes and reopens it, which
        // leaves the literal open as it should.
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && c == '{') {
            open = i;
            continue;
        } else if (!quoted && c == '}') {
            return false;
        }
        out += c;
    }
    return open == std::string::npos;
}
