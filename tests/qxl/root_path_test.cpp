/*
 * Checks that the prefix from QXCP_ROOT goes before fixed absolute paths and is looked up again at
 * each call, by changing the variable between expectations inside one test. The fixture saves and
 * restores the variable, because the environment belongs to the whole process.
 */
#include "qxl/root_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

class RootPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = getenv("QXCP_ROOT");
        // Kept apart from the text so that an unset variable is not restored as an empty one.
        hadRoot = root != nullptr;
        if (hadRoot) oldRoot = root;
    }
    void TearDown() override {
        if (hadRoot)
            setenv("QXCP_ROOT", oldRoot.c_str(), 1);
        else
            unsetenv("QXCP_ROOT");
    }
    bool hadRoot = false;
    std::string oldRoot;
};

TEST_F(RootPathTest, PrefixesFixedPathsWithTheRootReadAtEachCall) {
    unsetenv("QXCP_ROOT");
    EXPECT_EQ(QXL::rootPath("/etc/qxcp/qxcpcon.conf"), "/etc/qxcp/qxcpcon.conf");
    EXPECT_EQ(QXL::getAgentInstallPathHard("qxagent.cache", true), "/var/lib/qxagent/qxagent.cache");

    setenv("QXCP_ROOT", "/tmp/root1", 1);
    EXPECT_EQ(QXL::rootPath("/var/run/qxcpd.pid"), "/tmp/root1/var/run/qxcpd.pid");
    EXPECT_EQ(QXL::getAgentInstallPath("qxlnpipe.sock", true), "/tmp/root1/var/lib/qxagent/qxlnpipe.sock");
    EXPECT_EQ(QXL::getAgentInstallPathHard("qxagent.cache", true), "/tmp/root1/var/lib/qxagent/qxagent.cache");
    EXPECT_EQ(QXL::getAgentInstallPath("", false), "/tmp/root1/var/lib/qxagent");

    // Set but empty must act like unset: no prefix.
    setenv("QXCP_ROOT", "", 1);
    EXPECT_EQ(QXL::rootPath("/var/qxcp/ipc/qxcpipe.sock"), "/var/qxcp/ipc/qxcpipe.sock");
}

}  // namespace
