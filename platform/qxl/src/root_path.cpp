/*
 * Builds install paths under the optional QXCP_ROOT prefix, read from the environment on each
 * call: root /tmp/r and name a give /tmp/r/var/lib/qxagent/a.
 */
#include "qxl/root_path.h"

#include <cstdlib>

namespace QXL {

namespace {
const char AGENT_INSTALL_DIR[] = "/var/lib/qxagent";
}

std::string rootPath(const std::string& fixedPath) {
    const char* root = std::getenv("QXCP_ROOT");
    return std::string(root ? root : "") + fixedPath;
}

std::string getAgentInstallPath(const std::string& name, bool /*flag*/) {
    std::string dir = rootPath(AGENT_INSTALL_DIR);
    return name.empty() ? dir : dir + "/" + name;
}

std::string getAgentInstallPathHard(const std::string& name, bool flag) { return getAgentInstallPath(name, flag); }

}  // namespace QXL
