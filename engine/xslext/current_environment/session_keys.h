// The session values the current environment functions read, with the
// level-6 lines each reading leaves in the main log.
#pragma once

#include <string>

enum class CurrentSessionKey {
    ContainerEid,  // "eid"
    NodeEid,       // "hn-eid"
    UnitDn,        // "farmdir-parent-dn"
};

// The text of the running operator's session value; "" when there is no
// session or no such value.
std::string currentSessionValue(CurrentSessionKey key);
