// The real agent serving what the daemon's agent link and the web-server
// module send through it: events pushed on demand to the connection that
// subscribed, forwarded requests answered with their cookie, and a file of
// an environment downloaded in chunks from the agent's directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "agent_process.h"
#include "sdk/agent_configuration.h"

namespace {

using e2e::AgentProcess;
using e2e::Client;
using e2e::Msg;
using e2e::codeOf;
using namespace agent_test;

// Clients write XML packets straight to a running demo agent over its local socket, taking the
// place of the daemon's link and the web-server module. ask sends one packet and returns the next
// message on the same connection, so a pushed event must be read separately with readMessage. The
// first test uses two connections to keep the subscriber's events apart from the answers to the
// client that triggers them. The second puts a file into a container's directory and fetches it
// piece by piece.
const char kDemoContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";

// A failed start in SetUp is fatal, so the test body is then skipped. The root is declared before
// the agent and therefore removed after the process has been killed.
class AgentDaemonLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        agent.reset(new AgentProcess(root.path()));
        ASSERT_TRUE(agent->start({"--demo"})) << agent->errors();
    }
    qxcp_test::TempDir root;
    std::unique_ptr<AgentProcess> agent;
};

TEST_F(AgentDaemonLinkTest, EventsReachTheSubscribedConnectionAndCookiesComeBack) {
    // local returns only after the greeting has been read, so this connection is the agent's first
    // and gets qxaclient1; opening tester earlier would change that.
    Client link = Client::local(*agent);
    Client tester = Client::local(*agent);
    ASSERT_EQ("qxaclient1", link.greeting);
    // The subscription has to be confirmed before tester asks for a push, or the event could go
    // out with nobody listening.
    Msg subscribed(link.ask("<packet id='0'><origin>servconn</origin><data><system><subscribe>"
                            "<name>qxaconfig</name><name>qxaprogress</name></subscribe></system></data></packet>"));
    ASSERT_EQ("ok", codeOf(subscribed.get()));

    Msg pushed(tester.ask(request("<agent_control><push_config/></agent_control>", "t1", "test")));
    EXPECT_EQ("ok", codeOf(pushed.get()));
    // The "ok" went to tester on its own connection; the event arrives here unasked, with the
    // subscription name as its target.
    Msg config(link.pipe->readMessage(2000));
    ASSERT_TRUE(config.get());
    EXPECT_EQ(QXL::QXLConfiguration::subscriptionName, config->getTarget());
    EXPECT_TRUE(has(config.get(), "/data/config/authm/settings/realms")) << textOf(config.get());

    Msg progress(tester.ask(request("<agent_control><push_progress><progress><id>op-1</id><status>2</status>"
                                    "</progress></push_progress></agent_control>",
                                    "t2", "test")));
    EXPECT_EQ("ok", codeOf(progress.get()));
    Msg event(link.pipe->readMessage(2000));
    ASSERT_TRUE(event.get());
    EXPECT_EQ("qxaprogress", event->getTarget());
    EXPECT_EQ("op-1", valueAt(event.get(), "/data/progress/id"));

    // A forwarded request: the link's own id as origin, the requester in
    // the cookie.
    Msg answer(link.ask(request("<system><ping/></system>", "fw-9", link.greeting,
                                "<cookie><src><target>webclient4</target></src></cookie>")));
    EXPECT_EQ("ok", codeOf(answer.get()));
    // The origin of the request becomes the target of the answer, while the cookie returns
    // unchanged and still names webclient4.
    EXPECT_EQ(link.greeting, answer->getTarget());
    EXPECT_EQ("webclient4", valueAt(answer.get(), "/cookie/src/target"));
}

TEST_F(AgentDaemonLinkTest, AnEnvironmentsFileIsDownloadedInChunks) {
    // The environment's own directory in the agent's directory.
    std::string dir = e2e::agentDir(root.path()) + "/env";
    // The mkdir calls must give 0, so neither directory may exist yet under the fresh root.
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    dir += std::string("/") + kDemoContainer;
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    std::string content;
    // Running numbers make a piece from a wrong offset show up as different text. The loop stops
    // after "3518," with 16485 bytes, just over one chunk of 16384.
    for (int i = 0; content.size() < 16384 + 100; ++i) content += std::to_string(i) + ",";
    root.write(std::string("var/lib/qxagent/env/") + kDemoContainer + "/backup.txt", content);

    Client module = Client::local(*agent);
    std::string received;
    for (long long offset = 0; offset < static_cast<long long>(content.size()); offset += 16384) {
        // The last request asks for what is left: offset 0 takes 16384 bytes, offset 16384 takes
        // the remaining 101.
        long long size = std::min<long long>(16384, content.size() - offset);
        Msg chunk(module.ask("<packet type='2' id='c" + std::to_string(offset) + "'><target>filer</target>"
                             "<dst><host>" + kDemoContainer + "</host></dst><data><filer><download><packet_mode/>"
                             "<file><path>" + b64("/backup.txt") + "</path><offset>" + std::to_string(offset) +
                             "</offset><size>" + std::to_string(size) + "</size></file></download></filer></data>"
                             "</packet>"));
        ASSERT_EQ("ok", codeOf(chunk.get())) << textOf(chunk.get());
        received += base64At(chunk.get(), "/data/filer/file/body");
    }
    EXPECT_EQ(content, received);

    // Two steps up from env/<container> is the agent's own directory, so this path names a file
    // outside the container's and must be answered with 403.
    Msg outside(module.ask("<packet type='2' id='x'><dst><host>" + std::string(kDemoContainer) +
                           "</host></dst><data><filer><download><file><path>" + b64("/../../qxagent.db") +
                           "</path><offset>0</offset><size>10</size></file></download></filer></data></packet>"));
    EXPECT_EQ("403", codeOf(outside.get()));
}

}  // namespace
