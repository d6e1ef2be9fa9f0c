// What the destination functions need of the agent's environment cache: the
// one place that knows how its records tell a node from a container.
#pragma once

#include <string>

#include "sdk/guid.h"

struct EnvironmentPlace {
    QXL::QXLEID eid;     // the environment, as looked up
    QXL::QXLEID parent;  // the node that holds it
    bool isNode = false; // the environment is a node itself
};

// Looks the EID text up in the environment cache: false when the text is
// not an EID, no cache is attached, or the cache does not know it.
bool findEnvironment(const std::string& eidText, EnvironmentPlace& place);
