// The agent's environment cache file: every environment of the store with
// its EID, parent, status, type, name, alert and configuration (OS,
// addresses, a node's child types, a container's VEID, memory mode, private
// area and resource limits), in the format the readers map
// (qxl/env_cache.h). The agent writes it once its state is loaded; the
// file is replaced whole, so a reader never sees it half written.
#pragma once

#include <string>

#include "agent_store.h"

namespace qxagent {

// Writes the cache of the store's environments to `path`. A name longer
// than the record holds is cut at a character boundary. 0, or -1 with
// *error (a node whose EID or parent is no GUID, a type too long for the
// record, or the write failed; the old file is then untouched).
int writeEnvCache(const AgentStore& store, const std::string& path, std::string* error);

}  // namespace qxagent
