// Runs extension functions that talk to the agent in real transformations
// of the "xslt" operator, whose agent requests the stand-in agent serves in
// process over the demo data (tests/fixtures/agent/demo.xml). A test may
// run its transformations as a request of a logged-on session, so that the
// operator's outgoing step puts that session into the requests, as it does
// in a request that came with a ticket.
//
//   class PagerTest : public qxcp_test::AgentFamilyTest {};
//   TEST_F(PagerTest, Rows) {
//       loggedOnAs("admin", "demo-admin");
//       expectValues({{"count(kp:xchg-sql($q, true())/pager/row_set/row)", "4"}});
//   }
#pragma once

#include <sys/stat.h>

#include <cstdlib>

#include "agent_test_support.h"
#include "pager_query.h"
#include "family_fixture.h"

namespace qxcp_test {

class AgentFamilyTest : public FamilyTest {
protected:
    // The operator of one request at a time, as the "xslt" command runs it.
    class RequestOperator : public XSLTOperator {
    public:
        void enterRequest(const std::string& ticket) {
            setSession(new Session());
            m_session->setId(ticket);
            m_authorized = !ticket.empty();
            m_inRequest = true;
        }
        // The time-out limit the request in progress came with.
        void setTimeoutLimit(int seconds) { m_timeoutLimit = seconds; }
        // The message of the request in progress, for the functions that
        // report on it; none unless a test gives one.
        QXL::QXLMessage* getRequestMessage() override { return requestMessage.get(); }
        QXL::auto_destroy<QXL::QXLMessage> requestMessage;
    };

    void SetUp() override {
        FamilyTest::SetUp();
        request = newRequestOperator();
        ASSERT_TRUE(request);
        op = request;
    }
    // An operator as the one of SetUp, with state (such as its vocabulary
    // memo) of its own; null when its configuration cannot be read.
    boost::intrusive_ptr<RequestOperator> newRequestOperator() {
        const std::string text = "<qxcpcon><connection><local/></connection><paths><xsl>" + dir.path() +
                                 "/xsl</xsl></paths></qxcpcon>";
        QXL::auto_destroy<QXAXML> conf(new QXAXML());
        if (conf->parse(text.data(), static_cast<int>(text.size()), 0) != 0) return nullptr;
        boost::intrusive_ptr<RequestOperator> made(new RequestOperator());
        made->setID("xslt");
        made->initAccesser(accesser);
        made->setConfiguration(conf.get());
        return made;
    }
    void TearDown() override {
        request.reset();
        FamilyTest::TearDown();
    }

    // From now on the transformations run in a request of that user's new
    // session (its ticket is answered); "" runs them in a request without
    // one. A container's user names the container's EID as `domain`.
    std::string loggedOnAs(const std::string& user, const std::string& password, const std::string& domain = "") {
        const std::string ticket = login(user, password, domain);
        request->enterRequest(ticket);
        return ticket;
    }
    // A new session of the user; "" for no user.
    std::string login(const std::string& user, const std::string& password, const std::string& domain = "") {
        if (user.empty()) return std::string();
        const std::string ticket = agent.login(user, password, domain.empty() ? "" : "<domain>" + domain + "</domain>");
        EXPECT_EQ(std::string::npos, ticket.find("missing")) << user;
        return ticket;
    }

    // The rows of an environment select run straight on the agent's store.
    size_t environments() {
        qxagent::PagerSelect select;
        select.fields = {"pager.env.eid"};
        qxagent::PagerRows rows;
        std::string error;
        EXPECT_EQ(0, qxagent::runPagerSelect(agent.store->db(), select, &rows, &error)) << error;
        return rows.rows.size();
    }

    agent_test::Agent agent{read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml")};
    boost::intrusive_ptr<agent_test::ServiceAccesser> accesser{new agent_test::ServiceAccesser(*agent.service, "xslt")};
    boost::intrusive_ptr<RequestOperator> request;
};

// An agent family test whose operator keeps its vocabulary memo under the
// test's own run-time root, and whose empty reads time out at once.
class VocabularyFamilyTest : public AgentFamilyTest {
protected:
    void SetUp() override {
        AgentFamilyTest::SetUp();
        accesser->emptyReadsTimeOut = true;
        setenv("QXCP_ROOT", dir.path().c_str(), 1);
        for (const char* sub : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir((dir.path() + sub).c_str(), 0755);
    }
    void TearDown() override {
        AgentFamilyTest::TearDown();
        unsetenv("QXCP_ROOT");
    }
};

}  // namespace qxcp_test
