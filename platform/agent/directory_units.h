// Directory units of environments: an environment may belong to one unit
// of the directory, named by its DN ("ou=web,dc=example,dc=com"). The
// pager's clause "pager.env.eid in (unit 'DN')" selects the environments of
// that unit, and with ", recursive" those of every unit below it too.
#pragma once

#include <string>

#include "sqlite_statement.h"

namespace qxagent {

// Whether the unit `unit` is `dn`, or (recursive) lies below it: its RDNs
// end with all of dn's. DNs are compared as the directory compares them:
// letter case and blanks around "," and "=" do not count, an escaped ","
// ("\,") is part of its value. An empty DN names no unit.
bool unitWithin(const std::string& unit, const std::string& dn, bool recursive);

// Makes unitWithin callable from SQL as qx_unit_within(unit, dn, recursive)
// on the connection; 0 or -1.
int registerUnitFunction(sqlite3* db);

}  // namespace qxagent
