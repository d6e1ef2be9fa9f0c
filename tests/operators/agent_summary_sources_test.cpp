/*
 * Checks the summary's agent-backed sources against an agent loaded from one XML fixture. A login
 * yields a ticket, agentPager turns the accesser and that ticket into a query function, and the
 * query fills in the environments that session may see. Mount points and status names come through
 * QXCPAgentSummarySources, which is built on the same accesser but takes no ticket. The test class
 * holds the agent, the accessers and the temporary root they share for one test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent_test_support.h"
#include "summary/agent_summary_sources.h"
#include "summary/env_selection.h"
#include "support/test_support.h"

namespace {

using namespace agent_test;
using qxcp_test::MainLogCapture;
using qxcp_test::TempDir;

// These repeat EIDs spelled out inside kFixture, so a change to one has to be made in both places.
const char kNodeEid[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kWeb[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kOther[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";

// A node with two containers in a unit whose name holds an apostrophe, the
// node's disks, the status names; "admin" sees everything, "o'web" only
// its container.
const char kFixture[] =
    "<agent>"
    "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='System' type='0' builtin='true' base_dn='dc=n'/>"
    "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' type='hn' status='6'>"
    "<vocabulary name='QXABasicFunctionality' version='4.0.0'>"
    "<param category='states' id='6'><name>running</name></param>"
    "<param category='states' id='7'><name>stopped</name></param></vocabulary>"
    "<disk name='sda'><partition device='/dev/sda1' mount='/' fs='ext4'/><partition device='/dev/sda2'/></disk>"
    "<disk name='sdb'><partition device='/dev/sdb1' mount='/vz' fs='ext4'/></disk>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='ct101' type='halvorn' status='6'"
    " unit=\"ou=O'Brien,dc=example,dc=com\"/>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02' name='ct102' type='halvorn' status='7'"
    " unit=\"ou=O'Brien,dc=example,dc=com\"/>"
    "</node>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='s3cret-admin' roles='administrator'/>"
    "<user name=\"o'web\" realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='s3cret-web'/>"
    "</agent>";

class AgentSummarySources : public ::testing::Test {
protected:
    AgentSummarySources()
        : agent(kFixture),
          accesser(new ServiceAccesser(*agent.service)),
          access(new QXCPSyncAccess(boost::intrusive_ptr<QXL::QXLAccesserPrototype>(accesser))) {
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        setenv("QXCP_ROOT", dir.path().c_str(), 1);
        // mkdir makes one level at a time, so each parent stands before its child in the list.
        for (const char* sub : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir((dir.path() + sub).c_str(), 0755);
    }
    ~AgentSummarySources() override { unsetenv("QXCP_ROOT"); }

    // The domain element carries the EID of the container that the fixture ties this user to; each
    // call logs in anew.
    std::string webLogin() { return agent.login("o'web", "s3cret-web", std::string("<domain>") + kWeb + "</domain>"); }

    // Returning a set drops the order and any repeats, so callers check which environments come
    // back and not how they are listed. An empty clause asks for whatever the session can see.
    std::set<std::string> seenBy(const std::string& ticket, const std::string& where = "") {
        std::vector<QXL::QXLEID> rows;
        EXPECT_EQ(0, agentPager(access, ticket)(where, rows));
        std::set<std::string> seen;
        for (const QXL::QXLEID& e : rows) seen.insert(e.toString());
        return seen;
    }

    // The order of these members matters: log is built from dir and accesser from the agent's
    // service, so each follows what it uses and is destroyed before it.
    TempDir dir;
    MainLogCapture log{dir};
    Agent agent;
    boost::intrusive_ptr<ServiceAccesser> accesser;
    boost::intrusive_ptr<QXCPSyncAccess> access;
};

TEST_F(AgentSummarySources, PagerAnswersWhatTheSessionSees) {
    EXPECT_EQ((std::set<std::string>{kNodeEid, kWeb, kOther}), seenBy(agent.login("admin", "s3cret-admin")));
    EXPECT_EQ((std::set<std::string>{kWeb}), seenBy(webLogin()));
    std::vector<QXL::QXLEID> rows;
    EXPECT_NE(0, agentPager(access, "")("", rows)) << "no session, no environments";
    EXPECT_NE(0, agentPager(nullptr, "x")("", rows));
}

// The unit's name reaches the pager as one quoted value: the clause parses
// and selects the unit's environments.
TEST_F(AgentSummarySources, UnitWithAnApostropheSelectsItsEnvironments) {
    const std::string admin = agent.login("admin", "s3cret-admin");
    QXCPUnitSummaryFilter units;
    units.entries["ou=O'Brien,dc=example,dc=com"] = 0;
    QXCPEnvSelection selection;
    ASSERT_EQ(0, selectUnitEnvironments(agentPager(access, admin), units, selection));
    // The fixture puts both containers in the unit but gives the node no unit, so the node is not
    // among the two.
    EXPECT_EQ(2u, selection.filter.entries.size());
    // The same selection is passed again: going from two entries to one shows that a call replaces
    // what was there.
    ASSERT_EQ(0, selectUnitEnvironments(agentPager(access, webLogin()), units, selection));
    ASSERT_EQ(1u, selection.filter.entries.size());
    EXPECT_EQ(kWeb, selection.filter.entries.begin()->first.toString());
}

TEST_F(AgentSummarySources, NodeMountPointsInTheAgentsOrder) {
    QXCPAgentSummarySources sources(access);
    QXL::QXLEID node;
    ASSERT_EQ(0, node.fromString(kNodeEid));
    std::vector<std::string> mounts;
    ASSERT_EQ(0, sources.nodeMounts(node, mounts));
    // /dev/sda2 has no mount attribute and still takes its place, as an empty string between the
    // mount points of sda1 and sdb1.
    EXPECT_EQ((std::vector<std::string>{"/", "", "/vz"}), mounts);
    QXL::QXLEID unknown;
    // A well-formed EID that the fixture does not hold, so parsing succeeds and the failure comes
    // from nodeMounts.
    ASSERT_EQ(0, unknown.fromString("00000000-0000-0000-0000-0000000000ff"));
    mounts.clear();
    EXPECT_NE(0, sources.nodeMounts(unknown, mounts));
}

TEST_F(AgentSummarySources, StatusNamesFromTheStatesVocabulary) {
    QXCPAgentSummarySources sources(access);
    EXPECT_EQ((std::map<int, std::string>{{6, "running"}, {7, "stopped"}}), sources.statusNames());
}

}  // namespace
