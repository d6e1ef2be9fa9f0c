// Agent answers kept between requests: what a kept answer is keyed on, which
// answers are never kept, what each drop removes, and the bound on links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "kept_agent_answers.h"
#include "sdk/event_data.h"

namespace {

// The strings are held by copy, so a test can pass a temporary Link or keep one in a table. The
// remote pair and the server pair are set apart from each other, which lets the cases vary one and
// hold the other still.
struct Link : QXCPRequestEndpoints {
    Link(const std::string& remote, int remotePort, const std::string& server, int serverPort)
        : remote(remote), remotePort(remotePort), server(server), serverPort(serverPort) {}
    std::string getRemoteAddr() const override { return remote; }
    int getRemotePort() const override { return remotePort; }
    std::string getServerAddr() const override { return server; }
    int getServerPort() const override { return serverPort; }
    std::string remote;
    int remotePort;
    std::string server;
    int serverPort;
};

QXL::QXLEID eidOf(const std::string& text) {
    QXL::QXLEID eid;
    eid.fromString(text);
    return eid;
}

const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";

// The agent as the kept answers see it: counts the questions and answers
// with what it is told to.
struct Agent {
    // Counts questions of all three kinds together; a test compares it before and after a call to
    // tell a kept answer from a fresh one.
    int asked = 0;
    // What each question returns. The answer is filled in only at 0, so after a failure the
    // caller's variable still holds its earlier value.
    int rc = 0;
    QXL::QXLEID env = eidOf(kCt101);

    // The returned function holds a pointer to this Agent and reads env and rc when it is called,
    // so a test can change them between calls. The Agent has to outlive it.
    KeptAgentAnswers::AskEnvironment environment() {
        return [this](QXL::QXLEID* answer) {
            ++asked;
            if (rc == 0) *answer = env;
            return rc;
        };
    }
    KeptAgentAnswers::AskRealms realms() {
        return [this](QXL::QXLRealmList& answer) {
            ++asked;
            // One realm is created and its pointer copied into both places; the tests look only at
            // how many entries the list has.
            if (rc == 0) answer.assign(2, QXL::QXLRealmSP(new QXL::QXLRealm()));
            return rc;
        };
    }
    KeptAgentAnswers::AskConfiguration configuration() {
        return [this]() {
            ++asked;
            return rc;
        };
    }
};

// The fourth case shows that "no environment" with result 0 is an answer like any other and is
// kept: port 443 is asked for once, in the second case, and served from then on.
TEST(KeptAgentAnswers, EnvironmentIsKeptForTheAddressAndPortTheClientConnectedTo) {
    KeptAgentAnswers kept;
    Agent agent;
    QXL::QXLEID env;
    ASSERT_EQ(0, kept.environment(Link("192.0.2.7", 50000, "127.0.0.1", 80), &env, agent.environment()));
    EXPECT_EQ(eidOf(kCt101), env);

    // The agent answers "no environment" from now on: a kept answer is the
    // one it gave for that address and port before.
    agent.env = QXL::QXLEID::EID_INVALID;
    struct Case {
        const char* what;
        Link link;
        bool kept;
    } cases[] = {
        {"another client, another client port", Link("192.0.2.8", 50001, "127.0.0.1", 80), true},
        {"another server port", Link("192.0.2.7", 50000, "127.0.0.1", 443), false},
        {"another server address", Link("192.0.2.7", 50000, "127.0.0.101", 80), false},
        {"the second again", Link("198.51.100.1", 1, "127.0.0.1", 443), true},
    };
    for (const Case& c : cases) {
        const int before = agent.asked;
        // Preset to ct101 so that an expected EID_INVALID must have been written by the call and
        // cannot be left over from the case before.
        env = eidOf(kCt101);
        EXPECT_EQ(0, kept.environment(c.link, &env, agent.environment())) << c.what;
        EXPECT_EQ(c.kept ? before : before + 1, agent.asked) << c.what;
        EXPECT_EQ(c.kept && c.link.serverPort == 80 ? eidOf(kCt101) : QXL::QXLEID::EID_INVALID, env) << c.what;
    }
    EXPECT_EQ(3u, kept.keptLinks());
}

TEST(KeptAgentAnswers, FailuresAndAnswersWhileTheAgentIsUnreachableAreNotKept) {
    KeptAgentAnswers kept;
    Agent agent;
    const Link link("192.0.2.7", 50000, "127.0.0.1", 80);
    QXL::QXLEID env;
    QXL::QXLRealmList realms;

    // Negative and positive codes alike count as failures. Each round asks both questions anew, as
    // nothing was kept from the round before.
    for (int rc : {-1, 307, 500}) {
        agent.rc = rc;
        const int before = agent.asked;
        EXPECT_EQ(rc, kept.environment(link, &env, agent.environment()));
        EXPECT_EQ(rc, kept.realms(realms, agent.realms()));
        EXPECT_EQ(before + 2, agent.asked) << rc;
    }
    EXPECT_EQ(0u, kept.keptLinks());
    EXPECT_FALSE(kept.hasRealms());

    // Unreachable: asked each time (and failing as the agent fails), even
    // with answers kept from before.
    agent.rc = 0;
    ASSERT_EQ(0, kept.environment(link, &env, agent.environment()));
    ASSERT_EQ(0, kept.realms(realms, agent.realms()));
    // This only stops kept answers from being served; it does not discard them, which the end of
    // the test relies on.
    kept.setAgentReachable(false);
    agent.rc = -1;
    const int before = agent.asked;
    EXPECT_EQ(-1, kept.environment(link, &env, agent.environment()));
    EXPECT_EQ(-1, kept.realms(realms, agent.realms()));
    EXPECT_EQ(-1, kept.environment(Link("192.0.2.7", 1, "127.0.0.9", 80), &env, agent.environment()));
    EXPECT_EQ(before + 3, agent.asked);
    EXPECT_EQ(1u, kept.keptLinks()) << "nothing new kept";

    // The agent still fails with -1 here, so the two results of 0 can come only from the answers
    // kept before it became unreachable.
    kept.setAgentReachable(true);
    EXPECT_EQ(0, kept.environment(link, &env, agent.environment()));
    EXPECT_EQ(0, kept.realms(realms, agent.realms()));
    EXPECT_EQ(before + 3, agent.asked) << "what was kept serves again";
    EXPECT_EQ(2u, realms.size());
}

TEST(KeptAgentAnswers, EachDropRemovesWhatItsEventChanges) {
    KeptAgentAnswers kept;
    Agent agent;
    const Link link("192.0.2.7", 50000, "127.0.0.1", 80);
    QXL::QXLEID env;
    QXL::QXLRealmList realms;
    // Up to two questions a call, one for each answer that is not kept. The count goes 2, 2 (all
    // kept), 3 after the environments are dropped, and 5 after everything is.
    auto askBoth = [&] {
        kept.environment(link, &env, agent.environment());
        kept.realms(realms, agent.realms());
    };
    askBoth();
    ASSERT_EQ(2, agent.asked);
    askBoth();
    ASSERT_EQ(2, agent.asked);

    kept.dropEnvironments();
    askBoth();
    EXPECT_EQ(3, agent.asked) << "the environment only";

    kept.dropAll();
    askBoth();
    EXPECT_EQ(5, agent.asked) << "both";
}

// The steps share one object and build on each other, so their order matters. A drop stays pending
// until a read succeeds: the failed read brings the count to 3, the next step has to ask again
// (4), and the one after that asks nothing.
TEST(KeptAgentAnswers, ConfigurationIsReadAgainOnceAfterADropUntilARead) {
    KeptAgentAnswers kept;
    Agent agent;
    struct Step {
        const char* what;
        bool known;
        bool drop;
        bool reachable;
        int rc;
        int asked;  // questions so far
    } steps[] = {
        {"known and current", true, false, true, 0, 0},
        {"never known", false, false, true, 0, 1},
        {"dropped", true, true, true, 0, 2},
        {"read since the drop", true, false, true, 0, 2},
        {"dropped, read fails", true, true, true, -1, 3},
        {"still dropped after the failure", true, false, true, 0, 4},
        {"read", true, false, true, 0, 4},
        {"dropped, agent unreachable", true, true, false, -1, 4},
        {"never known, agent unreachable", false, false, false, -1, 5},
    };
    // The last two steps differ only in whether a configuration is known and dropped. With a known
    // one an unreachable agent is not asked, even after a drop; with none there is nothing to fall
    // back on, so it is asked and its -1 returned.
    for (const Step& s : steps) {
        if (s.drop) kept.dropAll();
        kept.setAgentReachable(s.reachable);
        agent.rc = s.rc;
        const int before = agent.asked;
        const int rc = kept.refreshConfiguration(s.known, agent.configuration());
        EXPECT_EQ(s.asked, agent.asked) << s.what;
        // The agent's code comes through only if this step asked a question. "dropped, agent
        // unreachable" has -1 ready but asks nothing, so 0 is expected.
        EXPECT_EQ(s.asked > before ? s.rc : 0, rc) << s.what;
    }
}

TEST(KeptAgentAnswers, ANewLinkBeyondTheBoundDropsEveryLink) {
    KeptAgentAnswers kept(3);
    Agent agent;
    QXL::QXLEID env;
    // Three server ports make three links and fill the bound exactly, with three questions asked.
    for (int port = 1; port <= 3; ++port) kept.environment(Link("a", 1, "127.0.0.1", port), &env, agent.environment());
    EXPECT_EQ(3u, kept.keptLinks());
    // The fourth link clears the three and is then kept itself, hence a count of 1 and not 0.
    kept.environment(Link("a", 1, "127.0.0.1", 4), &env, agent.environment());
    EXPECT_EQ(1u, kept.keptLinks());
    kept.environment(Link("a", 1, "127.0.0.1", 1), &env, agent.environment());
    EXPECT_EQ(5, agent.asked) << "the first link was dropped with the others";
}

TEST(KeptAgentAnswers, EveryAgentEventButAResourceAlertChangesEnvironments) {
    struct Case {
        const char* what;
        boost::shared_ptr<QXL::QXLEventData> data;
        bool changes;
    } cases[] = {
        {"status", boost::make_shared<QXL::QXLEnvStatusEvent>(), true},
        {"configuration", boost::make_shared<QXL::QXLEnvConfigEvent>(), true},
        {"server group alert", boost::make_shared<QXL::QXLServerGroupAlertData>(), true},
        {"no data (created, removed, ...)", boost::shared_ptr<QXL::QXLEventData>(), true},
        {"resource alert", boost::make_shared<QXL::QXLResourceAlertData>(), false},
    };
    for (const Case& c : cases) {
        // Only the data is set, so the verdict has to come from its type, or from its absence: a
        // null pointer counts as a change.
        QXL::QXLEvent event;
        event.data = c.data;
        EXPECT_EQ(c.changes, KeptAgentAnswers::changesEnvironments(event)) << c.what;
    }
}

}  // namespace
