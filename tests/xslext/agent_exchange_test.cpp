// kp:send, kp:recv, kp:xchg, kp:get-voc, kp:veauth, kp:generate-id and
// kp:report-timeout in real transformations against the stand-in agent
// served in process over the demo data: the order and ids of what is sent,
// which answer a wait takes, waits that end at their time-out, the
// vocabulary document, and hostile message nodes.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "agent_family_fixture.h"
#include "request_deadline.h"

namespace {

// Three requests whose answers tell them apart: the agent answers each
// unknown command with its name.
const char kThree[] =
    "<xsl:variable name='m'><packet><data><a><one/></a></data></packet><packet><data><a><two/></a></data></packet>"
    "<packet><data><a><three/></a></data></packet></xsl:variable>";
const char kTwo[] =
    "<xsl:variable name='m'><packet><data><a><one/></a></data></packet><packet><data><a><two/></a></data></packet>"
    "</xsl:variable>";

class AgentExchangeTest : public qxcp_test::VocabularyFamilyTest {
protected:
    // An answer as "id:error text".
    static std::string answer(const std::string& select) {
        return "<xsl:for-each select=\"" + select +
               "\"><xsl:value-of select='*/@id'/>:<xsl:value-of select='*/data/error/message'/>;</xsl:for-each>";
    }
};

TEST_F(AgentExchangeTest, SendsLastFirstAndAnswersTheFirstMessagesId) {
    // Without an id each message gets its own; the answers come back in the
    // order sent: the third node's first.
    Result r = run(std::string(kThree) + "<xsl:variable name='id' select='kp:send($m)'/>" + answer("kp:recv()") +
                   answer("kp:recv()") + answer("kp:recv()") + "=<xsl:value-of select='$id'/>");
    ASSERT_TRUE(r.ok) << r.errors;
    const std::string first = r.text.substr(r.text.find('=') + 1);
    ASSERT_EQ(32u, first.size()) << r.text;
    std::vector<std::string> ids;
    for (size_t at = 0, end; (end = r.text.find(':', at)) != std::string::npos && ids.size() < 3;
         at = r.text.find(';', end) + 1)
        ids.push_back(r.text.substr(at, end - at));
    ASSERT_EQ(3u, ids.size()) << r.text;
    EXPECT_EQ(ids[0] + ":unknown command a/three;" + ids[1] + ":unknown command a/two;" + first +
                  ":unknown command a/one;=" + first,
              r.text);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], first);

    // With an id every message carries it, and it is the answer.
    Result same = run(std::string(kThree) + "<xsl:value-of select='kp:send($m, \"x1\")'/>=" + answer("kp:recv('x1', 5)") +
                      answer("kp:recv('x1', 5)") + answer("kp:recv('x1', 5)"));
    ASSERT_TRUE(same.ok) << same.errors;
    EXPECT_EQ("x1=x1:unknown command a/three;x1:unknown command a/two;x1:unknown command a/one;", same.text);
}

TEST_F(AgentExchangeTest, WaitsTakeOnlyTheAwaitedAnswer) {
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        // The first node's answer is dropped, with or without an id: only
        // the last message is awaited and only it carries a given id.
        {std::string(kTwo) + answer("kp:xchg($m)"), ":unknown command a/two;"},
        {std::string(kTwo) + answer("kp:xchg($m, 'x2')"), "x2:unknown command a/two;"},
        {std::string(kTwo) + answer("kp:xchg($m, 'x2', 5)"), "x2:unknown command a/two;"},
        // A wait for an id passes over what comes before it: those answers
        // stay for the waits that ask for them, here the next wait for any.
        {std::string(kThree) + "<xsl:variable name='id' select='kp:send($m)'/>" + answer("kp:recv($id, 5)") +
             "<xsl:value-of select='kp:recv(\"\", 1)/*/data/error/code'/>",
         ":unknown command a/one;501"},
    };
    for (const auto& c : cases) {
        Result r = run(c.body);
        ASSERT_TRUE(r.ok) << c.body << ": " << r.errors;
        // The ids made for the messages are not known in advance.
        std::string text = r.text;
        const size_t colon = text.find(':');
        if (c.expected[0] == ':' && colon != std::string::npos) text.erase(0, colon);
        EXPECT_EQ(c.expected, text) << c.body;
    }
}

TEST_F(AgentExchangeTest, AWaitForAnAnswerThatNeverComesEndsAtTheTimeOut) {
    const char* timedOut = "never:message processing was timeouted;";
    // The call's time-out bounds the wait; without one the request's
    // time-out limit does.
    Result own = run(answer("kp:recv('never', 1)") + "<xsl:value-of select='kp:recv(\"never\", 1)/*/data/error/code'/>");
    EXPECT_TRUE(own.ok) << own.errors;
    EXPECT_EQ(std::string(timedOut) + "307", own.text);
    EXPECT_NE(std::string::npos, own.errors.find("no answer to message never within 1 seconds")) << own.errors;

    request->setTimeoutLimit(2);
    Result limit = run(answer("kp:recv('never', 0)"));
    EXPECT_EQ(timedOut, limit.text) << limit.errors;
    // A single argument is the time-out: the next message is awaited.
    Result single = run(answer("kp:recv('never')"));
    EXPECT_EQ(":message processing was timeouted;", single.text) << single.errors;

    // An unsent exchange waits the same way.
    Result xchg = run(std::string(kTwo) + answer("kp:xchg($m, 'x3', 1)"));
    EXPECT_EQ("x3:unknown command a/two;", xchg.text) << xchg.errors;

    // Neither bound: the in-process agent has nothing more to read.
    request->setTimeoutLimit(-1);
    Result none = run(answer("kp:recv('never', 0)"));
    EXPECT_TRUE(none.ok) << none.errors;
    EXPECT_EQ("", none.text);
    EXPECT_NE(std::string::npos, none.errors.find("kp:recv() : failed")) << none.errors;
}

TEST_F(AgentExchangeTest, VocabularyDocument) {
    expectValues({
        // The master node's, from the server group manager.
        {"kp:get-voc()/*/data/system/vocabulary/name", "QXABasicFunctionality"},
        {"count(kp:get-voc()/*/data/system/vocabulary/item[category='states'])", "8"},
        // This node's, narrowed by the query (the version item stays).
        {"count(kp:get-voc(/in)/*/data/system/vocabulary/item)", "13"},
        {"kp:get-voc(/in)/*/data/system/vocabulary/name", "QXABasicFunctionality"},
    });
    Result narrowed = run("<xsl:variable name='q'><category>states</category></xsl:variable><xsl:for-each "
                          "select='kp:get-voc($q)/*/data/system/vocabulary/item'><xsl:value-of select='id'/>,"
                          "</xsl:for-each>");
    EXPECT_EQ("vocversion,1,2,3,4,5,6,7,8,", narrowed.text) << narrowed.errors;
    Result node = run("<xsl:variable name='q'><id>r1</id></xsl:variable><xsl:value-of "
                      "select='count(kp:get-voc($q, \"0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b\")/*/data/system/vocabulary/item)'/>");
    EXPECT_EQ("2", node.text) << node.errors;
    expectFailures({
        {"kp:get-voc(/in, 'not-a-guid')", "kp:get-voc() : eid is unknown"},
        {"kp:get-voc(/in, /in)", "kp:get-voc() : eid is unknown"},
    });
}

TEST_F(AgentExchangeTest, OperatorFunctions) {
    // No session: nothing to copy.
    Result none = value("count(kp:veauth())");
    EXPECT_FALSE(none.ok);
    EXPECT_NE(std::string::npos, none.errors.find("Failed to get auth data")) << none.errors;
    // A session known by its ticket alone has no credentials to copy.
    loggedOnAs("admin", "demo-admin");
    Result ticket = value("count(kp:veauth())");
    EXPECT_FALSE(ticket.ok);
    EXPECT_NE(std::string::npos, ticket.errors.find("Failed to find auth data in packet")) << ticket.errors;
    // A container user's session: its credentials as the log-on gave them.
    QXL::QXLToken token;
    token.groups.insert(QXL::QXLSID::createWellKnownSID(9));
    token.roles.insert("container-user");
    request->getSession()->setToken(token);
    Result credentials = value("concat(count(kp:veauth()/auth), kp:veauth()/auth/roles/role)");
    EXPECT_TRUE(credentials.ok) << credentials.errors;
    EXPECT_EQ("1container-user", credentials.text);

    Result ids = value("concat(string-length(kp:generate-id()), kp:generate-id() = kp:generate-id())");
    EXPECT_EQ("32false", ids.text) << ids.errors;
    // Outside a request there is nothing to report on.
    expectValues({{"count(kp:report-timeout(2.9))", "0"}});
    // The time a page reports is its own agent calls' too; a page without
    // a deadline gets none.
    request->requestMessage.reset(agent_test::parseXml("<packet type='2' id='r1'><data><xslt/></data></packet>"));
    request_deadline::set(std::chrono::seconds(1));
    expectValues({{"kp:report-timeout(20)", "0"}});
    EXPECT_GT(request_deadline::remainingMs(), 15000);
    request_deadline::clear();
    expectValues({{"kp:report-timeout(20)", "0"}});
    EXPECT_EQ(-1, request_deadline::remainingMs());
}

// A destination document addresses a request as the agent routes it: by
// EID, or to the cluster's master by name.
TEST_F(AgentExchangeTest, DestinationsAddressTheAgentsNodes) {
    const struct {
        const char* host;
        const char* expected;  // the vocabulary's name, or the error
    } cases[] = {
        {"master", "QXABasicFunctionality"},
        {"0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b", "QXABasicFunctionality"},
        {"1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c99", "no such environment 1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c99"},
    };
    for (const auto& c : cases) {
        Result r = run(std::string("<xsl:variable name='m'><packet><xsl:copy-of select=\"kp:env-dst('") + c.host +
                       "')/dst\"/><data><system><get_vocabulary/></system></data></packet></xsl:variable>"
                       "<xsl:variable name='a' select='kp:xchg($m)/*/data'/>"
                       "<xsl:value-of select='$a/system/vocabulary/name'/><xsl:value-of select='$a/error/message'/>");
        EXPECT_TRUE(r.ok) << c.host << ": " << r.errors;
        EXPECT_EQ(c.expected, r.text) << c.host;
    }
}

TEST_F(AgentExchangeTest, ArgumentCounts) {
    expectFailures({
        {"kp:send()", "kp:send() : invalid number of args 0"},
        {"kp:send(/, 'a', 'b')", "kp:send() : invalid number of args 3"},
        {"kp:recv(1, 2, 3)", "kp:recv() : invalid number of args 3"},
        {"kp:xchg()", "kp:xchg() : invalid number of args 0"},
        {"kp:xchg(/, 'a', 1, 2)", "kp:xchg() : invalid number of args 4"},
        {"kp:get-voc(/, 'a', 'b')", "kp:get-voc() : invalid number of args 3"},
        {"kp:report-timeout()", "kp:report-timeout() : invalid number of args 0"},
        {"kp:generate-id(1)", "kp:generate-id() : invalid number of args 1"},
        {"kp:veauth(1)", "kp:veauth() : invalid number of args 1"},
        // Messages are made of nodes only.
        {"kp:send('text')", "Invalid operand"},
        {"kp:xchg(1)", "Invalid operand"},
    });
}

TEST_F(AgentExchangeTest, HostileMessageNodes) {
    std::string huge;
    for (int i = 0; i < 20000; ++i) huge += "<e><f>" + std::string(40, 'x') + "</f></e>";
    const struct {
        std::string message;
        std::string expected;  // the answer's error text
    } cases[] = {
        {"<packet><data><e99999/></data></packet>", "unknown command e99999"},
        {"<packet><data><n1652><n1068/></n1652></data></packet>", "unknown command n1652/n1068"},
        {"<packet><data/></packet>", "malformed request: no command in data"},
        {"<data><system><ping/></system></data>", "malformed request: no command in data"},
        {"<packet><data><a>" + huge + "</a></data></packet>", "unknown command a/e"},
        {"<packet><dst><host>no-such-node</host></dst><data><system><get_vocabulary/></system></data></packet>",
         "no such environment no-such-node"},
    };
    for (const auto& c : cases) {
        Result r = run("<xsl:variable name='m'>" + c.message + "</xsl:variable>" + answer("kp:xchg($m)"));
        EXPECT_TRUE(r.ok) << r.errors;
        EXPECT_NE(std::string::npos, r.text.find(":" + c.expected + ";")) << c.message.substr(0, 80) << ": " << r.text;
    }
    // Nodes that are no element make no request: nothing the agent answers.
    Result text = run("<xsl:variable name='m'>only text</xsl:variable>" + answer("kp:xchg($m)"));
    EXPECT_TRUE(text.ok) << text.errors;
    EXPECT_EQ("", text.text);
    EXPECT_NE(std::string::npos, text.errors.find("kp:xchg() : failed")) << text.errors;
    Result empty = run(answer("kp:send(/in/*)") + "<xsl:value-of select='count(kp:send(/in/*))'/>");
    EXPECT_TRUE(empty.ok) << empty.errors;
    EXPECT_EQ("0", empty.text);
}

}  // namespace
