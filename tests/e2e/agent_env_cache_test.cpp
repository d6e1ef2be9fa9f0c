// The environment cache the real agent writes at start, and again when it
// stops or starts a container, read back the way the daemon's operator
// processes read it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent_process.h"
#include "env_cache.h"
#include "sdk/event_data.h"
#include "qxl/env_manager.h"
#include "support/test_support.h"

namespace {

using e2e::AgentProcess;
using e2e::Client;
using e2e::Msg;
using e2e::codeOf;
using qxcp_test::TempDir;

// A demo agent runs as a child process while the test process attaches to the environment cache as
// a reader, both with the same root in QXCP_ROOT. The first test compares the list with the node
// and containers the demo is expected to hold. The second stops a container through a logged-on
// client and checks that the attached reader and a subscribed client both learn of it. The agent
// must be serving before attach is called, and detach comes before the temporary root is removed.
const char NODE[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";

// The check is non-fatal because a fatal one cannot be used in a function that returns a value; a
// bad text is reported and the test goes on.
QXL::QXLEID eidOf(const std::string& text) {
    QXL::QXLEID eid;
    EXPECT_EQ(0, eid.fromString(text)) << text;
    return eid;
}

TEST(AgentEnvCacheE2E, DemoAgentPublishesItsEnvironments) {
    TempDir root;
    // Declared outside the inner block, so the variable and the root stay in place until the agent
    // and the log capture are gone.
    e2e::ScopedEnv env("QXCP_ROOT", root.path());
    {
        qxcp_test::MainLogCapture log{root};
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.start({"--demo"})) << agent.errors();

        ASSERT_EQ(0, QXCPEnvCache::attach()) << log.text();
        boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
        ASSERT_TRUE(list);
        // The node itself and its three containers.
        EXPECT_EQ(4u, list->size());

        QXL::QXLEnvCache::EnvValuesList::value_type node = list->getEnv(eidOf(NODE));
        ASSERT_TRUE(node);
        EXPECT_EQ("node1", node->getName());
        // The node is the top of the tree and has no parent; the containers below all name it as
        // theirs.
        EXPECT_TRUE(node->getParentEID().isEmpty());
        EXPECT_EQ(6, node->getStatus().state);
        EXPECT_EQ(QXL::QXLEnv::type, node->getType());

        // ct103 is the odd one out, with state 7 and alert 1. State 7 is also what ct102 shows in
        // the next test once it has been stopped.
        struct Container {
            const char* eid;
            const char* name;
            int status;
            int veid;
            const char* firstAddress;
            int alert;
        };
        const Container containers[] = {{"1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01", "ct101", 6, 101, "192.0.2.101", 0},
                                        {"1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02", "ct102", 6, 102, "192.0.2.102", 0},
                                        {"1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03", "ct103", 7, 103, "192.0.2.103", 1}};
        for (const Container& c : containers) {
            SCOPED_TRACE(c.name);
            QXL::QXLEnvCache::EnvValuesList::value_type ct = list->getEnv(eidOf(c.eid));
            ASSERT_TRUE(ct);
            EXPECT_EQ(c.name, ct->getName());
            EXPECT_TRUE(ct->getParentEID() == eidOf(NODE));
            EXPECT_EQ(c.status, ct->getStatus().state);
            EXPECT_EQ("ct", ct->getType());
            EXPECT_EQ(c.alert, ct->getAlertType());
            // Starts at a value no container in the table has, so an id that was not filled in
            // cannot match.
            int veid = 0;
            EXPECT_EQ(0, QXA::QXAEnvConfig(ct->getVEConfig()).getVeid(veid));
            EXPECT_EQ(c.veid, veid);
            QXL::QXLOptionalProperty<std::vector<std::string> > addresses;
            ASSERT_EQ(0, ct->getConfig().getIPAddresses(addresses));
            // Fatal, because front() on an empty vector is undefined.
            ASSERT_FALSE(addresses->empty());
            EXPECT_EQ(c.firstAddress, addresses->front());
            QXL::QXLOptionalProperty<std::set<QXL::QXLQoS> > limits;
            // Just the presence of limits is checked, not their values.
            EXPECT_EQ(0, ct->getVEConfig().getQoSes(limits));
            EXPECT_TRUE(limits.isSpecified());
        }

        // The list keeps its mapping after the agent is gone.
        EXPECT_NE(-1, agent.signal(SIGTERM));
        // signal has waited for the process to end, with SIGKILL after two seconds, so this lookup
        // is made with no agent running.
        EXPECT_EQ("ct103", list->getEnv(eidOf(containers[2].eid))->getName());
        QXCPEnvCache::detach();
    }
}

TEST(AgentEnvCacheE2E, AStoppedContainerIsStoppedForTheAttachedReadersAndItsListeners) {
    const char ct102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
    TempDir root;
    e2e::ScopedEnv env("QXCP_ROOT", root.path());
    {
        qxcp_test::MainLogCapture log{root};
        AgentProcess agent(root.path());
        ASSERT_TRUE(agent.start({"--demo"})) << agent.errors();
        ASSERT_EQ(0, QXCPEnvCache::attach()) << log.text();
        // Pins the state before the stop, so that the 7 found later is a real change.
        ASSERT_EQ(6, QXCPEnvCache::getEnvList()->getEnv(eidOf(ct102))->getStatus().state);

        // Subscribes on a connection of its own before the stop, so the event is not mixed with
        // the answers panel reads.
        Client listener = Client::local(agent);
        Msg subscribed(listener.ask(agent_test::request("<system><subscribe><name>" +
                                                        std::string(QXL::QXLEvent::subscriptionName) +
                                                        "</name></subscribe></system>")));
        ASSERT_EQ("ok", codeOf(subscribed.get()));

        Client panel = Client::local(agent);
        Msg login(panel.ask(agent_test::request(agent_test::logOn("sessionm", "login", "admin", "demo-admin"))));
        ASSERT_EQ("ok", codeOf(login.get()));
        // The ticket from the log-on goes into the session element of the stop request, which is
        // how that request is tied to the admin user.
        const std::string ticket = agent_test::valueAt(login.get(), "/data/ticket");
        Msg stopped(panel.ask("<packet type='2' id='s1'><session>" + ticket +
                              "</session><origin>webclient1</origin><data><qxaenvm><stop_env><eid>" + ct102 +
                              "</eid></stop_env></qxaenvm></data></packet>"));
        ASSERT_EQ("ok", codeOf(stopped.get()));

        // There is no second attach: the attachment made before the stop must show the new state
        // as soon as the agent has answered "ok".
        EXPECT_EQ(7, QXCPEnvCache::getEnvList()->getEnv(eidOf(ct102))->getStatus().state);
        // The node keeps state 6, so the stop changed the container and not its parent.
        EXPECT_EQ(6, QXCPEnvCache::getEnvList()->getEnv(eidOf(NODE))->getStatus().state);
        Msg pushed(listener.pipe->readMessage(2000));
        ASSERT_TRUE(pushed.get());
        EXPECT_EQ(QXL::QXLEvent::subscriptionName, pushed->getTarget());
        std::unique_ptr<const QXL::QXLMessageIterator> it(pushed->newIterator());
        ASSERT_EQ(0, it->seek(std::string("/data")));
        // Moves on from /data to the event element, where the iterator has to stand for the Reader
        // to parse it.
        ASSERT_EQ(0, it->seek(QXL::QXLEvent::eventTag));
        QXL::QXLEvent event;
        ASSERT_EQ(0, QXL::QXLEvent::Reader()(*it, event));
        EXPECT_EQ("ct102 stopped", event.info.getMessage());
        // An event can carry different kinds of data; the cast gives null for any other kind,
        // which the next assertion catches before status is used.
        boost::shared_ptr<QXL::QXLEnvStatusEvent> status =
            boost::dynamic_pointer_cast<QXL::QXLEnvStatusEvent>(event.data);
        ASSERT_TRUE(status);
        EXPECT_EQ(7, status->status.state);
        QXCPEnvCache::detach();
    }
}

}  // namespace
