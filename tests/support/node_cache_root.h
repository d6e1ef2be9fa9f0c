// A run-time root of a suite's own whose environment cache holds one node
// and one container of it, made once per suite.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "qxl/env_cache.h"
#include "qxl/root_path.h"
#include "sdk/env_record.h"

namespace qxcp_test {

// Makes the root and writes its cache; empty (after a test failure) when it
// cannot. QXCP_ROOT is left unset.
inline std::string makeNodeCacheRoot(const char* nodeEid, const char* containerEid) {
    char tmpl[] = "/tmp/qxcp_envroot_XXXXXX";
    if (!mkdtemp(tmpl)) {
        ADD_FAILURE() << "cannot make a root";
        return std::string();
    }
    const std::string root = tmpl;
    setenv("QXCP_ROOT", root.c_str(), 1);
    EXPECT_EQ(system(("mkdir -p '" + root + "/var/lib/qxagent'").c_str()), 0);
    QXL::QXLEnv node, container;
    QXL::QXLEID nodeId, containerId;
    EXPECT_EQ(0, nodeId.fromString(nodeEid));
    node.setEID(nodeId);
    node.setType(QXL::QXLEnv::type);
    node.setName("node1");
    EXPECT_EQ(0, containerId.fromString(containerEid));
    container.setEID(containerId);
    container.setParentEID(nodeId);
    container.setType("ct");
    container.setName("ct101");
    EXPECT_EQ(0, QXL::writeEnvCacheFile(QXL::getAgentInstallPathHard("qxagent.cache", true), {node, container}));
    unsetenv("QXCP_ROOT");
    return root;
}

}  // namespace qxcp_test
