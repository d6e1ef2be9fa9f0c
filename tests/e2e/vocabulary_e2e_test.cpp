// The panel's vocabularies against the real stand-in agent: the first load
// of a node asks the agent and fills the vocabulary cache file; another
// process then finds the node in the file without asking; the file keeps
// what it holds until it is removed, after which a changed version is
// fetched; unknown nodes, agent errors and a damaged file answer no
// vocabulary. The agent's message log tells what it was asked.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent_connect.h"
#include "agent_process.h"
#include "application.h"
#include "file_paths.h"
#include "protocol/binary.h"
#include "qxl/operator.h"
#include "sdk/message_factory.h"
#include "support/test_support.h"
#include "sync_access.h"
#include "vocabulary.h"

namespace {

using e2e::AgentProcess;
using qxcp_test::MainLogCapture;
using qxcp_test::TempDir;

const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kUnknown[] = "99999999-0000-4000-8000-000000000000";

// A node whose vocabulary "States" has the given version, and a container
// without vocabulary.
std::string fixture(const std::string& version) {
    return std::string("<agent><node eid='") + kNode + "' name='node1' status='6'>" +
           "<vocabulary name='QXABasicFunctionality' version='4.0.0'>"
           "<param category='settings' id='tolvaradmin'>web</param></vocabulary>"
           "<vocabulary name='States' version='" + version + "'>"
           "<param category='state' id='6'>running-" + version + "</param></vocabulary>"
           "<node eid='" + kContainer + "' name='ct101' status='6'/></node></agent>";
}

QXL::QXLEID eid(const char* text) {
    QXL::QXLEID e;
    e.fromString(text);
    return e;
}

// "name version=state" of each vocabulary of a map (the state parameter 6
// when it has one); "<no map>" for an empty pointer.
std::string describe(const boost::shared_ptr<QXL::QXLVocMap>& map) {
    if (!map) return "<no map>";
    std::unique_ptr<QXL::QXLVocMapIterator> it(map->read());
    std::string out;
    if (!it || it->firstVocabulary() != 0) return out;
    do {
        QXL::QXLVocPrototype vocabulary(nullptr);
        std::string state;
        if (it->getObject(vocabulary, QXL::QXLVocPrototype::Reader(), 0) == 0)
            vocabulary.getValue("state", "6", state);
        out += (out.empty() ? "" : " ") + std::string(vocabulary.getID().getName().c_str()) + " " +
               vocabulary.getID().getVersion().c_str() + (state.empty() ? "" : "=" + state);
    } while (it->nextVocabulary() == 0);
    return out;
}

class VocabularyE2E : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        for (const char* dir : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir((root.path() + dir).c_str(), 0755);
        set_agent_greeting_timeout(3000);
        QXCPConfiguration conf;
        ASSERT_EQ(0, QXCPConfiguration::parse(
                         root.write("panel.conf", "<config><connection><local/></connection></config>"), conf));
        QXCPApplication::instance().setConfiguration(conf);
    }
    void TearDown() override {
        disconnect();
        agent.reset();
        set_agent_greeting_timeout(30000);
        unsetenv("QXCP_ROOT");
    }

    // Starts an agent over the fixture, logging what it gets into `logName`,
    // and connects the panel's operator to it.
    void startAgent(const std::string& version, const std::string& logName,
                    const std::vector<std::string>& env = {}) {
        disconnect();
        agent.reset(new AgentProcess(root.path()));
        std::string data = root.write("fixture-" + version + ".xml", fixture(version));
        logFile = root.file(logName);
        ASSERT_TRUE(agent->start({"--fixture", data, "--log", logFile}, env)) << agent->errors();
        op = new QXL::QXLOperatorPrototype();
        ASSERT_EQ(0, QXCPApplication::instance().connect(op)) << log.text();
        access = new QXCPSyncAccess(op->getAccesser());
    }
    void disconnect() {
        access.reset();
        if (op && op->getAccesser()) op->getAccesser()->terminate();
        if (op) op->initAccesser(nullptr);
        op.reset();
    }
    // The vocabulary requests the agent got, as the node each was for
    // ("" for the agent's own node).
    std::vector<std::string> asked() const {
        std::vector<std::string> hosts;
        std::istringstream lines(qxcp_test::read_file(logFile));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("get_vocabulary") == std::string::npos) continue;
            size_t at = line.find("<host>");
            hosts.push_back(at == std::string::npos ? "" : line.substr(at + 6, 36));
        }
        return hosts;
    }

    TempDir root;
    MainLogCapture log{root};
    std::unique_ptr<AgentProcess> agent;
    boost::intrusive_ptr<QXL::QXLOperatorPrototype> op;
    boost::intrusive_ptr<QXCPSyncAccess> access;
    std::string logFile;
};

typedef std::vector<std::string> Hosts;

TEST_F(VocabularyE2E, FirstLoadAsksTheAgentOtherProcessesReadTheFile) {
    startAgent("1.0", "agent.log");
    const std::string hn = "QXABasicFunctionality 4.0.0 States 1.0=running-1.0";
    EXPECT_EQ(hn, describe(access->getVocabulary(QXL::QXLEID::EID_INVALID)));
    EXPECT_EQ(hn, describe(access->getVocabulary(eid(kNode))));
    EXPECT_EQ("States 1.0=running-1.0", describe(access->getVocabulary(eid(kNode), "States")));
    EXPECT_EQ(Hosts({"", kNode}), asked());
    EXPECT_TRUE(e2e::exists(get_voc_cache_path()));

    // Another process, with a connection of its own, finds both nodes in
    // the file. Exit codes: 0 found, 2 no connection, 3 wrong answer.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        boost::intrusive_ptr<QXL::QXLOperatorPrototype> own(new QXL::QXLOperatorPrototype());
        if (QXCPApplication::instance().connect(own) != 0) _exit(2);
        boost::intrusive_ptr<QXCPSyncAccess> mine(new QXCPSyncAccess(own->getAccesser()));
        bool same = describe(mine->getVocabulary(QXL::QXLEID::EID_INVALID)) == hn &&
                    describe(mine->getVocabulary(eid(kNode))) == hn;
        _exit(same ? 0 : 3);
    }
    int status = 0, waited = 0;
    for (int i = 0; i < 1000 && (waited = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(10000);
    if (waited == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(Hosts({"", kNode}), asked());

    // Nodes without vocabulary, known to the agent or not: no vocabulary.
    EXPECT_EQ("", describe(access->getVocabulary(eid(kContainer))));
    EXPECT_EQ("", describe(access->getVocabulary(eid(kUnknown))));
    EXPECT_EQ(Hosts({"", kNode, kContainer, kUnknown}), asked());
    // The unknown node is not stored, so it is asked for again.
    EXPECT_FALSE(read_node_voc_map(eid(kUnknown)));
    EXPECT_TRUE(read_node_voc_map(eid(kContainer)));
    EXPECT_EQ("", describe(access->getVocabulary(eid(kUnknown))));
    EXPECT_EQ(5u, asked().size());
}

// The file holds the vocabularies as they were first fetched; once it is
// removed (as the daemon does at every start) a changed version is fetched.
TEST_F(VocabularyE2E, ChangedVersionIsFetchedOnceTheFileIsRemoved) {
    startAgent("1.0", "agent1.log");
    EXPECT_EQ("States 1.0=running-1.0", describe(access->getVocabulary(QXL::QXLEID::EID_INVALID, "States")));

    startAgent("2.0", "agent2.log");
    EXPECT_EQ("States 1.0=running-1.0", describe(access->getVocabulary(QXL::QXLEID::EID_INVALID, "States")));
    EXPECT_TRUE(asked().empty());

    ASSERT_EQ(0, unlink(get_voc_cache_path().c_str()));
    EXPECT_EQ("States 2.0=running-2.0", describe(access->getVocabulary(QXL::QXLEID::EID_INVALID, "States")));
    EXPECT_EQ(Hosts({""}), asked());
}

TEST_F(VocabularyE2E, AgentErrorAndDamagedFileAnswerNoVocabulary) {
    startAgent("1.0", "refusing.log", {"QXAGENT_FAULTS=once error system/get_vocabulary 500 broken"});
    boost::shared_ptr<QXL::QXLVocMap> refused = access->getVocabulary(QXL::QXLEID::EID_INVALID);
    ASSERT_TRUE(refused);
    EXPECT_EQ("", describe(refused));
    EXPECT_FALSE(read_node_voc_map(QXL::QXLEID::EID_INVALID));
    // Nothing was remembered: the next load asks again and is answered.
    EXPECT_NE("", describe(access->getVocabulary(QXL::QXLEID::EID_INVALID)));
    EXPECT_EQ(Hosts({"", ""}), asked());

    // A damaged file is not read and not overwritten: the agent is asked,
    // and what it answers cannot be stored, so no vocabulary comes back.
    const std::string damaged = "QXLVOC01 damaged";
    qxcp_test::write_file(get_voc_cache_path(), damaged);
    EXPECT_EQ("", describe(access->getVocabulary(QXL::QXLEID::EID_INVALID)));
    EXPECT_EQ(3u, asked().size());
    EXPECT_EQ(damaged, qxcp_test::read_file(get_voc_cache_path()));
}

}  // namespace
