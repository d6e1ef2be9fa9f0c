// The run-time root: every fixed path of the system ("/etc/qxcp/...",
// "/var/qxcp/...", the agent's files) is built here, prefixed by the
// environment variable QXCP_ROOT when it is set, so tests and the demo run
// under a directory of their own.
#pragma once

#include <string>

namespace QXL {

// QXCP_ROOT (empty when unset) followed by the fixed path; the variable is
// read at each call.
std::string rootPath(const std::string& fixedPath);

// The agent's installation directory "/var/lib/qxagent" under the root,
// joined with `name` (the directory itself for an empty name). The flag is
// part of the calling form the engine uses; the stand-in agent has one
// fixed installation directory, so both forms answer the same path.
std::string getAgentInstallPath(const std::string& name, bool flag);
std::string getAgentInstallPathHard(const std::string& name, bool flag);

}  // namespace QXL
