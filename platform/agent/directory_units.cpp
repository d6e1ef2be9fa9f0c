/*
 * Decides whether one DN names the same unit as another or a unit below it, and offers that test
 * to SQL. unitWithin has rdns split and normalise both DNs, then compares them from the right,
 * where a DN keeps its topmost parts. SQLite functions belong to a connection, so
 * registerUnitFunction must run on each one whose statements use the test.
 */
#include "directory_units.h"

#include <cctype>
#include <vector>

namespace qxagent {

namespace {

std::string trimmed(const std::string& s) {
    std::string::size_type b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    std::string::size_type e = s.find_last_not_of(' ');
    // A blank escaped at the end of a value is part of it.
    if (e + 1 < s.size() && e > b && s[e] == '\\') ++e;
    return s.substr(b, e - b + 1);
}

// The RDNs of a DN, each with blanks around "=" removed and in lower case.
std::vector<std::string> rdns(const std::string& dn) {
    std::vector<std::string> out;
    std::string current;
    bool escaped = false;
    for (char c : dn) {
        // A character after a backslash is copied without being examined, so "ou=a\,b,dc=x" yields
        // "ou=a\,b" and "dc=x".
        if (escaped) {
            current += c;
            escaped = false;
            continue;
        }
        if (c == '\\') {
            current += c;
            escaped = true;
            continue;
        }
        if (c == ',') {
            out.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // The last RDN has no comma after it. An empty DN thus yields one empty RDN, which is why
    // unitWithin refuses blank DNs beforehand.
    out.push_back(current);
    for (std::string& rdn : out) {
        std::string::size_type eq = rdn.find('=');
        rdn = eq == std::string::npos ? trimmed(rdn) : trimmed(rdn.substr(0, eq)) + "=" + trimmed(rdn.substr(eq + 1));
        // The cast matters: tolower is undefined for negative char values other than EOF.
        for (char& c : rdn) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

void unitWithinSql(sqlite3_context* context, int, sqlite3_value** argv) {
    const unsigned char* unit = sqlite3_value_text(argv[0]);
    const unsigned char* dn = sqlite3_value_text(argv[1]);
    const bool recursive = sqlite3_value_int(argv[2]) != 0;
    // An SQL NULL gives a null pointer and so the answer 0, not NULL.
    const bool within = unit && dn &&
                        unitWithin(std::string(reinterpret_cast<const char*>(unit), sqlite3_value_bytes(argv[0])),
                                   std::string(reinterpret_cast<const char*>(dn), sqlite3_value_bytes(argv[1])),
                                   recursive);
    sqlite3_result_int(context, within ? 1 : 0);
}

}  // namespace

bool unitWithin(const std::string& unit, const std::string& dn, bool recursive) {
    if (trimmed(dn).empty() || trimmed(unit).empty()) return false;
    const std::vector<std::string> u = rdns(unit);
    const std::vector<std::string> d = rdns(dn);
    // With three RDNs in u and two in d, the comparison starts at u[1]. Without recursive, the
    // differing counts already rule the unit out.
    if (u.size() < d.size() || (!recursive && u.size() != d.size())) return false;
    for (size_t i = 0; i < d.size(); ++i)
        if (u[u.size() - d.size() + i] != d[i]) return false;
    return true;
}

int registerUnitFunction(sqlite3* db) {
    // The result depends on the arguments alone, as SQLITE_DETERMINISTIC requires.
    return sqlite3_create_function(db, "qx_unit_within", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   unitWithinSql, nullptr, nullptr) == SQLITE_OK
               ? 0
               : -1;
}

}  // namespace qxagent
