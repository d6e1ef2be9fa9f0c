// Fault controls and the message log: faults given by statement, file,
// environment and control message change what the agent answers, and the
// log records every request without its secrets.
#include "faults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "agent_test_support.h"
#include "message_log.h"
#include "support/test_support.h"

using namespace agent_test;
using qxagent::FaultDecision;
using qxagent::Faults;

namespace {

// Needs no session, which makes it the simplest probe of whether the agent answers at all.
const std::string kPing = request("<system><ping/></system>");

// Statements are separated by semicolons or newlines, and "#" starts a comment that runs to the
// end of its line. A text is taken whole or not at all: in "drop *; explode *" the first statement
// is good, yet nothing of it may remain once the second is refused.
TEST(FaultsTest, StatementsParseOrAreRefusedWhole) {
    struct Case {
        const char* statements;
        const char* error;  // "" when accepted
    };
    // What may follow a command depends on the fault. The code of error and answer_error may be
    // followed by a message of several words, so "session expired" is fine, while drop and strip
    // take a fixed number of words and report the next one as unexpected.
    const Case cases[] = {
        {"delay sessionm/login 250", ""},
        {"drop *; close system/logon\nerror sessionm/verify 2702 session expired", ""},
        {"once refuse_greeting # the first greeting only", ""},
        {"answer_error pager/select 404 no such page; strip pager/select pager/row_set/param", ""},
        {"answer_error pager/select 0", "\"answer_error\" needs a non-zero code"},
        {"strip pager/select", "\"strip\" needs a path"},
        {"strip pager/select a b", "unexpected \"b\" after the fault"},
        {"", ""},
        {"delay sessionm/login", "\"delay\" needs milliseconds"},
        {"delay sessionm/login -5", "\"delay\" needs milliseconds"},
        {"error sessionm/login 0", "\"error\" needs a non-zero code"},
        {"error sessionm/login x", "\"error\" needs a non-zero code"},
        {"drop", "\"drop\" needs a command"},
        {"drop a b", "unexpected \"b\" after the fault"},
        {"once", "\"once\" without a fault"},
        {"explode *", "unknown fault \"explode\""},
        {"drop *; explode *", "unknown fault \"explode\""},
    };
    for (const Case& c : cases) {
        Faults faults;
        std::string error;
        int rc = faults.addAll(c.statements, &error);
        if (*c.error) {
            EXPECT_EQ(-1, rc) << c.statements;
            // The wording is compared in full because it is also what the sender of a bad control
            // message gets back.
            EXPECT_EQ(c.error, error) << c.statements;
            EXPECT_TRUE(faults.empty()) << c.statements;
        } else {
            EXPECT_EQ(0, rc) << c.statements << ": " << error;
        }
    }
}

// decide() combines the faults that match a command instead of stopping at the first, and a "once"
// fault is used up by the call that reports it.
TEST(FaultsTest, DecisionsMatchCommandsAndOnceFaultsFireOnce) {
    Faults faults;
    std::string error;
    ASSERT_EQ(0, faults.addAll("delay * 100; delay sessionm/login 50; once error sessionm/login 500 boom;"
                               "error sessionm/login 401; close system/logon; once refuse_greeting",
                               &error));
    FaultDecision login = faults.decide("sessionm/login");
    // Delays add up: 100 from "*" and 50 from the command's own fault. Errors do not, and the 500
    // given first hides the 401 behind it.
    EXPECT_EQ(150, login.delayMs);
    EXPECT_EQ(500, login.errorCode);
    EXPECT_EQ("boom", login.errorText);
    EXPECT_FALSE(login.close);
    // The "once" error is spent, so the lasting 401 shows now. It was given without a message, so
    // the text is made from the command's name.
    login = faults.decide("sessionm/login");
    EXPECT_EQ(401, login.errorCode);
    EXPECT_EQ("error injected for sessionm/login", login.errorText);
    FaultDecision logon = faults.decide("system/logon");
    EXPECT_TRUE(logon.close);
    // Only the "*" delay applies here; the 50 belongs to sessionm/login.
    EXPECT_EQ(100, logon.delayMs);
    EXPECT_EQ(0, faults.decide("system/logonx").errorCode);
    // Asking is what uses up the fault, so the same question gets a different answer the second
    // time. Code that calls this must do so once for each greeting.
    EXPECT_TRUE(faults.refuseGreeting());
    EXPECT_FALSE(faults.refuseGreeting());
    // "clear" removes the faults set before it, and statements after it in the same text still
    // count. The "*" delay is therefore gone when ping is decided, while the new drop holds.
    ASSERT_EQ(0, faults.addAll("clear; drop system/ping", &error));
    FaultDecision ping = faults.decide("system/ping");
    EXPECT_TRUE(ping.drop);
    EXPECT_EQ(0, ping.delayMs);
}

TEST(FaultsTest, TheAgentAnswersAsTheFaultsSay) {
    Agent agent;
    std::string error;
    ASSERT_EQ(0, agent.faults.addAll("delay system/ping 30; drop system/get_config; close sessionm/verify;"
                                     "error sessionm/login 2703 maintenance",
                                     &error));
    // serve() does not wait: it hands the delay back as a number beside the reply, for its caller
    // to carry out. The ask() further down is the one that really takes the time.
    qxagent::Outcome delayed = agent.service->serve(parseXml(kPing), "conn1");
    EXPECT_EQ(30, delayed.delayMs);
    ASSERT_EQ(1u, delayed.replies.size());
    // The replies of an outcome are plain pointers, so whoever called serve() has to free them.
    qxagent::destroyAll(delayed);
    auto start = std::chrono::steady_clock::now();
    Msg late(agent.ask(kPing));
    // Only the lower bound is checked, since a busy machine may take longer. The steady clock
    // keeps a change of the system time from upsetting the result.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_TRUE(has(late.get(), "/data/ok"));

    // A dropped command gives no reply at all, not an error.
    EXPECT_EQ(nullptr, agent.ask(request("<system><get_config/></system>")));

    // The subscription is there for the publish check below. Without it the empty result would
    // prove nothing, as conn2 would never have been due the event.
    agent.tell(request("<system><subscribe><name>events</name></subscribe></system>"), "conn2");
    qxagent::Outcome closed = agent.service->serve(parseXml(request("<sessionm><verify/></sessionm>")), "conn2");
    EXPECT_TRUE(closed.close);
    EXPECT_TRUE(closed.replies.empty());
    // Through handle() a closing connection is also forgotten.
    EXPECT_EQ(nullptr, agent.ask(request("<sessionm><verify/></sessionm>"), "conn2"));
    Msg event(parseXml("<packet><data/></packet>"));
    EXPECT_TRUE(agent.service->publish("events", *event).empty());

    // An injected error replaces the command: no session is made.
    Msg refused(agent.ask(request(logOn("sessionm", "login", "admin", "s3cret-admin"), "r9", "o",
                                  "<cookie><src><target>w</target></src></cookie>")));
    EXPECT_EQ("2703", valueAt(refused.get(), "/data/error/code"));
    EXPECT_EQ("maintenance", valueAt(refused.get(), "/data/error/message"));
    // The injected error still carries the cookie of the request it answers, as the sender may
    // need it to match the two.
    EXPECT_EQ("w", valueAt(refused.get(), "/cookie/src/target"));
    // Purging as of a time far past the agent's clock would remove and count a session left by the
    // login; 0 means there was none.
    EXPECT_TRUE(agent.store->purgeExpiredSessions(agent.now + 100000) == 0);
}

// The pager's own forms: an error inside its answer, rows without their
// column declarations.
TEST(FaultsTest, AnswersCanHoldTheManagersErrorOrLoseElements) {
    Agent agent;
    // The login comes before any fault is set, and its ticket lets the same select be sent three
    // times below.
    const std::string admin = agent.login("admin", "s3cret-admin");
    const std::string select = request("<pager><select><field>pager.env.name</field></select></pager>", "s1", "o",
                                       "<session>" + admin + "</session>");
    std::string error;
    ASSERT_EQ(0, agent.faults.add("once answer_error pager/select 404 no such page", &error)) << error;
    Msg inside(agent.ask(select));
    // answer_error puts the error under the manager's own element, /data/pager/error, where a
    // plain error fault would use /data/error. It also takes the place of the rows.
    EXPECT_FALSE(has(inside.get(), "/data/error")) << textOf(inside.get());
    EXPECT_EQ("404", valueAt(inside.get(), "/data/pager/error/code"));
    EXPECT_EQ("no such page", valueAt(inside.get(), "/data/pager/error/message"));
    EXPECT_FALSE(has(inside.get(), "/data/pager/row_set")) << textOf(inside.get());

    // The rows stay, their columns go.
    ASSERT_EQ(0, agent.faults.add("once strip pager/select pager/row_set/param", &error)) << error;
    Msg stripped(agent.ask(select));
    // The path is counted from below /data and matches whole steps, so row_set/param goes while
    // the param elements one level deeper, inside each row, stay.
    EXPECT_TRUE(has(stripped.get(), "/data/pager/row_set/row/param/value")) << textOf(stripped.get());
    EXPECT_FALSE(has(stripped.get(), "/data/pager/row_set/param")) << textOf(stripped.get());

    // Both faults were "once", so the third send of the same select has to come back complete.
    Msg plain(agent.ask(select));
    EXPECT_TRUE(has(plain.get(), "/data/pager/row_set/param/name")) << textOf(plain.get());
}

// A refused greeting is a null pointer, not a message. The first connection uses up the fault and
// the second is greeted as usual.
TEST(FaultsTest, GreetingsCanBeRefused) {
    Agent agent;
    std::string error;
    ASSERT_EQ(0, agent.faults.add("once refuse_greeting", &error));
    EXPECT_EQ(nullptr, agent.service->greet("conn1"));
    Msg greeting(agent.service->greet("conn2"));
    EXPECT_TRUE(greeting.get());
}

// Control messages travel the same way as other requests, as an agent_control element in the data,
// so a test can change faults over the connection it already has.
TEST(FaultsTest, ControlMessagesSetAndClearFaultsAndPushEvents) {
    Agent agent;
    auto control = [&](const std::string& body, const std::string& connection = "tester") {
        return agent.ask(request("<agent_control>" + body + "</agent_control>"), connection);
    };
    // Each fault element holds a statement of its own, and both have to take effect: the ping goes
    // unanswered and the next greeting is refused.
    Msg set(control("<fault>drop *</fault><fault>once refuse_greeting</fault>"));
    EXPECT_TRUE(has(set.get(), "/data/ok")) << textOf(set.get());
    EXPECT_EQ(nullptr, agent.ask(kPing));
    EXPECT_EQ(nullptr, agent.service->greet("conn5"));

    // Controls are never faulted themselves, so a test can always undo.
    Msg cleared(control("<clear/>"));
    EXPECT_TRUE(has(cleared.get(), "/data/ok"));
    Msg pong(agent.ask(kPing));
    EXPECT_TRUE(has(pong.get(), "/data/ok"));

    Msg bad(control("<fault>explode *</fault>"));
    // A statement that does not parse comes back as code 400 with the parser's own message. An
    // unknown control element gets the same code.
    EXPECT_EQ("400", valueAt(bad.get(), "/data/error/code"));
    EXPECT_EQ("unknown fault \"explode\"", valueAt(bad.get(), "/data/error/message"));
    Msg unknown(control("<reboot/>"));
    EXPECT_EQ("400", valueAt(unknown.get(), "/data/error/code"));

    agent.tell(request("<system><subscribe><name>qxcpwatcher</name></subscribe></system>"), "conn3");
    qxagent::Outcome pushed = agent.service->serve(
        parseXml(request("<agent_control><push><name>qxcpwatcher</name><data><event><code>7</code></event>"
                         "<event><code>8</code></event></data></push></agent_control>")),
        "tester");
    // The sender and the subscriber are different connections. The reply to "tester" is in
    // replies, while the message for conn3 is in pushes together with the connection it has to go
    // to.
    ASSERT_EQ(1u, pushed.replies.size());
    ASSERT_EQ(1u, pushed.pushes.size());
    EXPECT_EQ("conn3", pushed.pushes[0].connectionId);
    EXPECT_EQ("qxcpwatcher", pushed.pushes[0].message->getTarget());
    // The content of the pushed data element becomes the data of the message. Both events travel
    // in that single message, and the value compared here is that of the first.
    EXPECT_EQ("7", valueAt(pushed.pushes[0].message, "/data/event/code"));
    qxagent::destroyAll(pushed);
}

// Files and the environment use the same statements as addAll(), and a refusal is prefixed with
// its source: the path of the file or the name of the variable.
TEST(FaultsTest, FaultsComeFromAFileAndTheEnvironment) {
    qxcp_test::TempDir dir;
    Faults faults;
    std::string error;
    std::string path = dir.write("faults", "# faults of one test\ndrop system/ping\n\nclose sessionm/login\n");
    ASSERT_EQ(0, faults.loadFile(path, &error)) << error;
    EXPECT_TRUE(faults.decide("system/ping").drop);
    EXPECT_TRUE(faults.decide("sessionm/login").close);
    EXPECT_EQ(-1, faults.loadFile(dir.file("missing"), &error));
    std::string bad = dir.write("bad", "drop\n");
    EXPECT_EQ(-1, faults.loadFile(bad, &error));
    EXPECT_EQ(bad + ": \"drop\" needs a command", error);

    Faults env;
    // The last argument lets setenv replace an existing value, which the second call below depends
    // on.
    ASSERT_EQ(0, setenv("QXAGENT_FAULTS", "error system/ping 9 nine;refuse_greeting", 1));
    ASSERT_EQ(0, env.loadEnvironment(&error)) << error;
    EXPECT_EQ(9, env.decide("system/ping").errorCode);
    EXPECT_TRUE(env.refuseGreeting());
    ASSERT_EQ(0, setenv("QXAGENT_FAULTS", "bogus", 1));
    EXPECT_EQ(-1, env.loadEnvironment(&error));
    EXPECT_EQ("QXAGENT_FAULTS: unknown fault \"bogus\"", error);
    // The environment belongs to the whole process, so a variable left behind would reach later
    // tests that load it.
    unsetenv("QXAGENT_FAULTS");
}

TEST(MessageLogTest, LogsEveryRequestWithSecretsMasked) {
    qxcp_test::TempDir dir;
    qxagent::MessageLog log;
    std::string error;
    ASSERT_EQ(0, log.open(dir.file("messages.log"), &error)) << error;
    Agent agent;
    // A second service over the agent's store and faults, this one with a log. It needs the test's
    // clock as well, and the capture by reference makes it follow later changes of agent.now.
    qxagent::AgentService service(*agent.store, agent.faults, &log);
    service.setClock([&] { return agent.now; });

    std::vector<QXL::QXLMessage*> replies =
        service.handle(parseXml(request(logOn("sessionm", "login", "admin", "s3cret-admin"))), "conn1");
    ASSERT_EQ(1u, replies.size());
    // The ticket is copied out before the reply holding it is freed. It is needed for the next
    // request and again for the search through the log.
    std::string ticket = valueAt(replies[0], "/data/ticket");
    qxagent::destroyAll(replies);
    // The ticket stands both in the session and in the body. The two items differ only in name and
    // value, and the name decides: the value of "token" is masked, that of "login" stays readable.
    replies = service.handle(parseXml("<packet id='2'><origin>o</origin><session>" + ticket +
                                      "</session><data><sessionm><set_values><ticket>" + ticket +
                                      "</ticket><item><name>token</name><value><sid>AAEC</sid></value></item>"
                                      "<item><name>login</name><value>admin</value></item>"
                                      "</set_values></sessionm></data></packet>"),
                             "conn1");
    qxagent::destroyAll(replies);
    replies = service.handle(parseXml("<packet><data><unknown/></data></packet>"), "conn2");
    qxagent::destroyAll(replies);

    std::string text = qxcp_test::read_file(dir.file("messages.log"));
    std::vector<std::string> lines;
    // Only text that ends in a newline counts as a line, so the three lines expected below also
    // show that each record was finished.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(3u, lines.size()) << text;
    EXPECT_NE(std::string::npos, lines[0].find(" conn1 <"));
    EXPECT_NE(std::string::npos, lines[0].find("<name>admin</name><password>***</password>"));
    EXPECT_NE(std::string::npos, lines[1].find("<ticket>***</ticket>"));
    EXPECT_NE(std::string::npos, lines[1].find("<session>***</session>"));
    EXPECT_NE(std::string::npos, lines[1].find("<name>token</name><value>***</value>"));
    EXPECT_NE(std::string::npos, lines[1].find("<name>login</name><value>admin</value>"));
    EXPECT_NE(std::string::npos, lines[2].find(" conn2 <"));
    // These searches go through the whole log, so a secret showing up in any of the lines fails
    // the test, not just in the spots compared above. The password is looked for in its base64
    // form.
    EXPECT_EQ(std::string::npos, text.find(b64("s3cret-admin")));
    EXPECT_EQ(std::string::npos, text.find(ticket));
    EXPECT_EQ(std::string::npos, text.find("AAEC"));

    struct stat st;
    ASSERT_EQ(0, stat(dir.file("messages.log").c_str(), &st));
    // The mode also holds the file type, which the 0777 mask removes. What is left lets the owner
    // read and write, the group read, and others do nothing.
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

// A request is logged once it was served, masked where it stands: its line
// is the one a copy masked before anything read the request gives, whether
// it was answered, refused, dropped or closed on.
TEST(MessageLogTest, ServedRequestsAreLoggedAsTheyCameIn) {
    qxcp_test::TempDir dir;
    qxagent::MessageLog log;
    std::string error;
    ASSERT_EQ(0, log.open(dir.file("messages.log"), &error)) << error;
    Agent agent;
    // This login goes through the agent's own service, which was not given this log, so it adds no
    // line and the counts below match the requests exactly.
    const std::string ticket = agent.login("admin", "s3cret-admin");
    ASSERT_FALSE(ticket.empty());
    qxagent::AgentService service(*agent.store, agent.faults, &log);
    service.setClock([&] { return agent.now; });
    ASSERT_EQ(0, agent.faults.add("drop system/ping", &error)) << error;
    ASSERT_EQ(0, agent.faults.add("close system/get_config", &error)) << error;
    const std::string session = "<session>" + ticket + "</session>";
    // The secrets sit in different places: a login's password, a LoginPass item whose value is an
    // element instead of text, and a session that holds its ticket both as text and as a nested
    // element. Others carry ordinary values that must come through unchanged.
    const std::string requests[] = {
        request(logOn("sessionm", "login", "admin", "s3cret-admin")),
        "<packet id='2'><origin>o</origin>" + session + "<data><sessionm><set_values><ticket>" + ticket +
            "</ticket><item><name>LoginPass</name><value><secret>x</secret></value></item>"
            "<item><name>lang</name><value>en</value></item></set_values></sessionm></data></packet>",
        "<packet id='3'>" + session + "<data><sessionm><get_values/></sessionm></data></packet>",
        "<packet id='4'>" + session +
            "<data><pager><select><field>pager.env.name</field><limit><count>1</count></limit></select></pager>"
            "</data><cookie><src><target>webcp</target></src></cookie></packet>",
        "<packet id='5'><session>" + ticket + "<ticket>" + ticket +
            "</ticket></session><data><securitym><cluster_access_check><operation>start_env</operation>"
            "<scope/></cluster_access_check></securitym></data></packet>",
        request("<system><ping/></system>"),
        request("<system><get_config/></system>"),
        "<packet><data><unknown/></data></packet>",
    };
    std::vector<std::string> expected;
    for (const std::string& xml : requests) {
        QXL::QXLMessage* message = parseXml(xml);
        ASSERT_TRUE(message) << xml;
        // The expected text has to be made before handle(), which takes over the message; the
        // pointer must not be used afterwards.
        expected.push_back(" conn1 " + qxagent::maskedText(*message));
        std::vector<QXL::QXLMessage*> replies = service.handle(message, "conn1");
        qxagent::destroyAll(replies);
    }

    std::string text = qxcp_test::read_file(dir.file("messages.log"));
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // This has to stop the test when it fails, because the loop below uses the line number as an
    // index into expected and requests.
    ASSERT_EQ(expected.size(), lines.size()) << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // What the log writes before the first space is not known to the test, so the comparison
        // starts at that space and covers the connection and the masked request. The expected
        // strings begin with a space for the same reason.
        const std::string::size_type at = lines[i].find(' ');
        ASSERT_NE(std::string::npos, at) << lines[i];
        EXPECT_EQ(expected[i], lines[i].substr(at)) << requests[i];
    }
}

}  // namespace
