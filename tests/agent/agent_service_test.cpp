// The agent's answers to what the panel sends: greetings, remote log-on,
// sessions with values and expiry, authentication, the configuration
// query, vocabularies, private values, subscriptions, the operation log and
// its pager, and error answers that keep the request's cookie.
#include "agent_service.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "agent_test_support.h"
#include "application.h"
#include "protocol/element_ids.h"
#include "protocol/xml_message.h"
#include "sdk/agent_configuration.h"
#include "sdk/realm_records.h"
#include "sdk/security_records.h"

using namespace agent_test;

namespace {

// Checks the agent's replies, command by command, against a small fixture whose contents the
// expected values repeat. Most tests build their own Agent, send XML through ask() or tell(), and
// read the reply by path or by iterator; where a reply cannot show the effect, they query the
// agent's database. Time stands still unless a test moves agent.now, which makes expiry exact to
// the second. The helpers reduce replies to short strings or maps, so that a comparison covers the
// code, the text and the order at once.
constexpr int kConfig = QXL::elementId("config");
// The list reader takes the element's number, not its name: this one stands for a single realm and
// kRealms for the element around them.
constexpr int kRealm = QXL::elementId("realm");
constexpr int kRealms = QXL::elementId("realms");

// For tests that pin the wording of an error as well; codeOf() compares the code alone.
std::string errorOf(const QXL::QXLMessage* reply) {
    if (!reply) return "<no reply>";
    if (!has(reply, "/data/error")) return "ok";
    return valueAt(reply, "/data/error/code") + " " + valueAt(reply, "/data/error/message");
}

std::string codeOf(const QXL::QXLMessage* reply) {
    if (!reply) return "<no reply>";
    return has(reply, "/data/error") ? valueAt(reply, "/data/error/code") : std::string("ok");
}

// The reply must not be null. A failed read is reported as a test failure and gives back a default
// token, so the caller goes on without crashing.
QXL::QXLToken tokenAt(const QXL::QXLMessage* reply, const std::string& parent) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
    QXL::QXLToken token;
    EXPECT_EQ(0, it->seek(parent));
    EXPECT_EQ(0, it->getObject(token, QXL::QXLToken::Reader(), 0)) << textOf(reply);
    return token;
}

// The items (name -> value element's XML) of a get_values answer.
std::map<std::string, std::string> valuesOf(const QXL::QXLMessage* reply) {
    std::map<std::string, std::string> values;
    std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
    // A reply without items, an error included, gives an empty map. A test that expects no values
    // therefore cannot tell the two apart through this helper.
    if (it->seek(std::string("/data")) != 0 || it->firstChild(std::string("item")) != 0) return values;
    do {
        std::string name;
        it->getValue(name, std::string("name"));
        it->seek(std::string("value"));
        // The text is handed over as a C string that the caller frees, and null is stored as "".
        // It includes the value element itself, as in "<value>13</value>".
        char* text = it->serializeFromChild();
        values[name] = text ? text : "";
        std::free(text);
        // The iterator stands on the value here and has to return to the item before the next item
        // can be found.
        it->seekParent();
    } while (it->nextSibling(std::string("item")) == 0);
    return values;
}

// The ticket comes first inside the command; more is pasted after it and must already be XML.
std::string sessionCommand(const std::string& command, const std::string& ticket, const std::string& more = "") {
    return request("<sessionm><" + command + "><ticket>" + ticket + "</ticket>" + more + "</" + command +
                   "></sessionm>");
}

TEST(AgentServiceTest, GreetsEachConnectionByItsId) {
    Agent agent;
    Msg greeting(agent.service->greet("conn7"));
    ASSERT_TRUE(greeting.get());
    // Before a client has sent anything the agent knows just its connection, so the greeting is
    // addressed to the connection's id.
    EXPECT_EQ("conn7", greeting->getTarget());
    EXPECT_EQ("qxagent", greeting->getOrigin());
    std::string id;
    greeting->getID(id);
    EXPECT_EQ("0", id);
    EXPECT_TRUE(has(greeting.get(), "/data"));
}

TEST(AgentServiceTest, RemoteLogOnGrantsATokenOnlyForTheRightPassword) {
    // The user "web" exists in the container alone: naming the container lets it in, leaving the
    // domain out gives 401, and so does combining the container with the builtin realm. The
    // container's id is also accepted in capitals, so ids are not compared as text.
    struct Case {
        const char* user;
        const char* password;
        std::string more;
        const char* code;
    };
    const std::string container = std::string("<domain>") + kContainer + "</domain>";
    const Case cases[] = {
        {"admin", "s3cret-admin", "", "ok"},
        {"admin", "s3cret-admin", std::string("<realm>") + kBuiltinRealm + "</realm>", "ok"},
        {"admin", "s3cret-admin", "<domain>00000000-0000-0000-0000-000000000000</domain>", "ok"},
        {"admin", "S3cret-admin", "", "401"},
        {"admin", "", "", "401"},
        {"nobody", "s3cret-admin", "", "401"},
        {"admin", "s3cret-admin", container, "401"},
        {"web", "s3cret-web", container, "ok"},
        {"web", "s3cret-web", "<domain>1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C01</domain>", "ok"},
        {"web", "s3cret-web", "", "401"},
        {"web", "s3cret-web", std::string("<domain>") + kContainer + "</domain><realm>" + kBuiltinRealm + "</realm>",
         "401"},
    };
    for (const Case& c : cases) {
        // A new agent for each row, so that the user remembered for conn1 cannot come from an
        // earlier, successful row.
        Agent agent;
        Msg reply(agent.ask(request(logOn("system", "logon", c.user, c.password, c.more))));
        EXPECT_EQ(c.code, codeOf(reply.get())) << c.user << " " << c.more << "\n" << textOf(reply.get());
        // Wrapped in std::string to compare the text; two char pointers would be compared by
        // address.
        if (std::string(c.code) != "ok") {
            // A refused log-on must leave the connection without a user, for which 0 stands.
            EXPECT_EQ(0, agent.service->connectionUser("conn1"));
            continue;
        }
        QXL::QXLToken token = tokenAt(reply.get(), "/data/system/token");
        EXPECT_EQ(16u, token.getBytes().size());
        EXPECT_NE(0, agent.service->connectionUser("conn1"));
    }
}

TEST(AgentServiceTest, RepliesCarryTheIdTheRequesterAndTheCookie) {
    Agent agent;
    const std::string cookie = "<cookie><src><target>webclient3</target><host>h</host></src></cookie>";
    // A success, an agent error and an unknown command all keep the cookie.
    const std::string bodies[] = {"<system><ping/></system>", "<sessionm><verify><ticket>x</ticket></verify></sessionm>",
                                  "<sessionm><frobnicate/></sessionm>"};
    // Three different paths through the agent, a success, an error from a command and an unknown
    // command, must all return the same envelope.
    for (const std::string& body : bodies) {
        Msg reply(agent.ask(request(body, "id-17", "agentconn", cookie)));
        ASSERT_TRUE(reply.get()) << body;
        std::string id;
        reply->getID(id);
        EXPECT_EQ("id-17", id);
        // The reply's target is the request's origin, not the connection it arrived on.
        EXPECT_EQ("agentconn", reply->getTarget());
        EXPECT_EQ("qxagent", reply->getOrigin());
        EXPECT_EQ("webclient3", valueAt(reply.get(), "/cookie/src/target")) << body;
        EXPECT_EQ("h", valueAt(reply.get(), "/cookie/src/host"));
    }
    // A requester that gave no origin is answered by its connection's id.
    Msg reply(agent.ask("<packet id='5'><data><system><ping/></system></data></packet>", "conn9"));
    EXPECT_EQ("conn9", reply->getTarget());
    EXPECT_TRUE(has(reply.get(), "/data/ok"));
    // A request without a cookie gets none back.
    EXPECT_FALSE(has(reply.get(), "/cookie"));
}

TEST(AgentServiceTest, EveryUnservedRequestGetsAnErrorAnswer) {
    struct Case {
        std::string xml;
        // Code and message together. An unknown command is named by at most two levels:
        // sessionm/frobnicate has both, nosuch has no child and stands alone, and for
        // system/shutdown/now the third level is left out.
        const char* error;
    };
    const Case cases[] = {
        {request("<sessionm><frobnicate/></sessionm>"), "501 unknown command sessionm/frobnicate"},
        {request("<nosuch/>"), "501 unknown command nosuch"},
        {request("<system><shutdown><now/></shutdown></system>"), "501 unknown command system/shutdown"},
        {request(""), "400 malformed request: no command in data"},
        {"<packet id='1'><origin>o</origin></packet>", "400 malformed request: no command in data"},
        {request("<sessionm><login><name>admin</name></login></sessionm>"), "400 the log-on has no password"},
        {request("<sessionm><login><password>eA==</password></login></sessionm>"), "400 the log-on names no user"},
        {request("<sessionm><get_values/></sessionm>"), "400 the request names no session"},
        {request("<qxaenvm><get_private><name>qxcp-profile</name></get_private></qxaenvm>"),
         "400 a private value needs an eid and a name"},
        {request("<system><subscribe/></system>"), "400 a subscription names nothing"},
        {request("<op_log><put_ops><progress><status>1</status></progress></put_ops></op_log>"),
         "400 an operation report without an id"},
        {request("<pager><select><where>" + b64("pager.op_log.id = ") + "</where><field>pager.op_log.id</field>"
                 "</select></pager>"),
         "400 a value is expected in where clause"},
    };
    for (const Case& c : cases) {
        // Each row starts from an unused agent, so no row can depend on what another left behind.
        Agent agent;
        Msg reply(agent.ask(c.xml));
        EXPECT_EQ(c.error, errorOf(reply.get())) << c.xml;
    }
}

TEST(AgentServiceTest, SessionsKeepTheirValuesAndTickets) {
    Agent agent;
    // An item sent with the log-on is stored as a session value at once, which accounts for one of
    // the three values counted below.
    std::string ticket = agent.login("admin", "s3cret-admin",
                                     "<item><name>auth-type</name><value>13</value></item>");
    ASSERT_EQ(32u, ticket.size());

    // A text value and a record value (a tree with its element type).
    Msg set(agent.ask(sessionCommand("set_values", ticket,
                                     "<item><name>login</name><value>admin</value></item>"
                                     "<item><name>qxcp</name><value><login><name>admin</name></login>"
                                     "<lang>en</lang></value></item>")));
    EXPECT_TRUE(has(set.get(), "/data/ok")) << textOf(set.get());

    Msg all(agent.ask(sessionCommand("get_values", ticket)));
    std::map<std::string, std::string> values = valuesOf(all.get());
    ASSERT_EQ(3u, values.size()) << textOf(all.get());
    // Values come back as elements. A plain text and a small tree are stored in the same way, and
    // the tree must return with its child elements in order.
    EXPECT_EQ("<value>13</value>", values["auth-type"]);
    EXPECT_EQ("<value>admin</value>", values["login"]);
    EXPECT_EQ("<value><login><name>admin</name></login><lang>en</lang></value>", values["qxcp"]);

    // Named values only; a later value replaces the earlier one.
    agent.tell(sessionCommand("set_values", ticket, "<item><name>login</name><value>root</value></item>"));
    Msg some(agent.ask(sessionCommand("get_values", ticket, "<name>login</name><name>none</name>")));
    values = valuesOf(some.get());
    // The name "none" was never set. It is left out of the answer and causes no error, so one
    // value remains.
    ASSERT_EQ(1u, values.size());
    EXPECT_EQ("<value>root</value>", values["login"]);

    // The ticket may come in the message's session header instead.
    Msg byHeader(agent.ask("<packet id='2'><origin>o</origin><session>" + ticket +
                           "</session><data><sessionm><get_values><name>login</name></get_values></sessionm>"
                           "</data></packet>"));
    EXPECT_EQ(1u, valuesOf(byHeader.get()).size());

    // A duplicate is a new session of the same user, with values of its own.
    Msg dup(agent.ask(sessionCommand("duplicate", ticket)));
    std::string second = valueAt(dup.get(), "/data/ticket");
    ASSERT_EQ(32u, second.size());
    // The duplicate has its own ticket but belongs to the same user, which the token comparison
    // below proves against a separate log-on.
    EXPECT_NE(ticket, second);
    Msg login(agent.ask(request(logOn("sessionm", "login", "admin", "s3cret-admin"))));
    EXPECT_EQ(tokenAt(login.get(), "/data/token"), tokenAt(dup.get(), "/data/token"));
    Msg dupValues(agent.ask(sessionCommand("get_values", second)));
    // The original has three values at this point, and none is carried over.
    EXPECT_TRUE(valuesOf(dupValues.get()).empty());

    Msg reg(agent.ask(sessionCommand("register_client", second, "<type>QXWD</type>")));
    EXPECT_TRUE(has(reg.get(), "/data/ok"));
    // No command here lists the registered clients, so the store is asked directly.
    EXPECT_EQ(std::vector<std::string>{"QXWD"}, agent.store->sessionClients(second));

    // Log-out ends one session, not the other.
    Msg out(agent.ask(sessionCommand("logout", ticket)));
    EXPECT_TRUE(has(out.get(), "/data/ok"));
    Msg gone(agent.ask(sessionCommand("verify", ticket)));
    EXPECT_EQ("414 session not found", errorOf(gone.get()));
    // Logging out a second time is an error and not a silent success, because the ticket is
    // already unknown.
    Msg again(agent.ask(sessionCommand("logout", ticket)));
    EXPECT_EQ("414", codeOf(again.get()));
    Msg alive(agent.ask(sessionCommand("verify", second)));
    EXPECT_EQ("ok", codeOf(alive.get()));

    // Refused log-ons make no session.
    EXPECT_EQ("<missing>", agent.login("admin", "wrong"));
    qxagent::Statement count(agent.store->db(), "SELECT COUNT(*) FROM sessions");
    ASSERT_EQ(SQLITE_ROW, count.step());
    // Three sessions were made: the log-on, its duplicate and the log-on used for the token
    // comparison. One was logged out and the refused log-on added none, which leaves two.
    EXPECT_EQ(2, count.columnInt(0));
}

TEST(AgentServiceTest, SessionsExpireAfterTheirIdleTime) {
    Agent agent;
    // The fixture's session_timeout is 600 seconds; each use renews it.
    std::string ticket = agent.login("admin", "s3cret-admin");
    // One second short of the limit. The verify renews the session, so the next 599 seconds start
    // from here; without the renewal, the use after 1198 seconds in all would fail.
    agent.now += 599;
    Msg first(agent.ask(sessionCommand("verify", ticket)));
    EXPECT_EQ("ok", codeOf(first.get()));
    agent.now += 599;
    Msg second(agent.ask(sessionCommand("get_values", ticket)));
    EXPECT_EQ("ok", codeOf(second.get()));
    // Exactly 600 seconds after the last use already counts as expired.
    agent.now += 600;
    Msg expired(agent.ask(sessionCommand("get_values", ticket)));
    EXPECT_EQ("2702 session expired", errorOf(expired.get()));
    Msg gone(agent.ask(sessionCommand("get_values", ticket)));
    // Reporting the expiry once changes the answer: the first use afterwards gets 2702, the next
    // 2701.
    EXPECT_EQ("2701", codeOf(gone.get()));

    // A log-on may ask for a shorter time; expired sessions' values go too.
    std::string quick = agent.login("admin", "s3cret-admin",
                                    "<timeout>5</timeout><item><name>token</name><value>t</value></item>");
    // The log-on asked for 5 seconds in place of the fixture's 600, and the limit itself is again
    // too late.
    agent.now += 5;
    Msg late(agent.ask(sessionCommand("set_values", quick, "<item><name>a</name><value>b</value></item>")));
    EXPECT_EQ("2702", codeOf(late.get()));
    qxagent::Statement count(agent.store->db(), "SELECT COUNT(*) FROM session_values");
    ASSERT_EQ(SQLITE_ROW, count.step());
    // Counts the whole table, which works because the first session in this test had no values.
    EXPECT_EQ(0, count.columnInt(0));
}

// A page asks about its session several times a second: a request's
// writes commit together, and a use in the second of the last renewal
// writes nothing, while the session still lives its whole time after it.
TEST(AgentServiceTest, ARequestCommitsOnceAndRenewsItsSessionOncePerSecond) {
    Agent agent;
    sqlite3* db = agent.store->db();
    std::string ticket = agent.login("admin", "s3cret-admin");
    // Counted by SQLite's commit hook, which gets this variable's address and runs on each commit
    // of the connection.
    int commits = 0;
    // The lambda adds one and then returns 0 through the comma operator. Any other return value
    // would make SQLite turn the commit into a rollback.
    sqlite3_commit_hook(
        db, [](void* count) { return ++*static_cast<int*>(count), 0; }, &commits);
    // Moves past the second of the log-on so that the request has to renew the session as well.
    // The renewal and the two values must then share one commit.
    agent.now += 1;
    Msg set(agent.ask(sessionCommand("set_values", ticket,
                                     "<item><name>a</name><value>1</value></item>"
                                     "<item><name>b</name><value>2</value></item>")));
    EXPECT_EQ("ok", codeOf(set.get()));
    EXPECT_EQ(1, commits);

    // SQLite's running total of changed rows. Comparing it catches a write of any kind, even one
    // that is made inside a larger transaction.
    const int changes = sqlite3_total_changes(db);
    for (const char* command : {"verify", "get_values", "verify"}) {
        Msg same(agent.ask(sessionCommand(command, ticket)));
        EXPECT_EQ("ok", codeOf(same.get())) << command;
    }
    EXPECT_EQ(changes, sqlite3_total_changes(db));
    // Unhooked here because commits goes out of scope before agent does, and a later commit would
    // write to a dead variable.
    sqlite3_commit_hook(db, nullptr, nullptr);

    // The session was last renewed in the second of set_values, so this is one second before its
    // end. The two steps after it use up 599 and then the full 600 seconds from the renewal made
    // here.
    agent.now += 599;
    Msg renewed(agent.ask(sessionCommand("verify", ticket)));
    EXPECT_EQ("ok", codeOf(renewed.get()));
    agent.now += 599;
    Msg alive(agent.ask(sessionCommand("get_values", ticket)));
    EXPECT_EQ(2u, valuesOf(alive.get()).size()) << textOf(alive.get());
    agent.now += 600;
    Msg expired(agent.ask(sessionCommand("verify", ticket)));
    EXPECT_EQ("2702", codeOf(expired.get()));
}

TEST(AgentServiceTest, AuthenticatesUsersWithoutASession) {
    Agent agent;
    const std::string container = std::string("<domain>") + kContainer + "</domain>";
    Msg right(agent.ask(request(logOn("authm", "authenticate", "web", "s3cret-web", container))));
    EXPECT_EQ(16u, tokenAt(right.get(), "/data/token").getBytes().size());
    // The password is a valid one, but of another user.
    Msg wrong(agent.ask(request(logOn("authm", "authenticate", "web", "s3cret-admin", container))));
    EXPECT_EQ("401 authentication failed", errorOf(wrong.get()));
    qxagent::Statement count(agent.store->db(), "SELECT COUNT(*) FROM sessions");
    ASSERT_EQ(SQLITE_ROW, count.step());
    // Neither the successful nor the refused call may leave a session behind; success gives just
    // the token.
    EXPECT_EQ(0, count.columnInt(0));
}

TEST(AgentServiceTest, TheStateQueryAnswersTheConfigurationTheDaemonReads) {
    Agent agent;
    Msg reply(agent.ask(request("<system><get_config/></system>")));
    ASSERT_TRUE(has(reply.get(), "/data/config/authm/settings/realms")) << textOf(reply.get());

    // Read as the daemon reads it: the configuration record, then the builtin
    // directory realm among the realms.
    std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
    // getObj() looks for the config element below the current position, so the iterator stops at
    // its parent.
    ASSERT_EQ(0, it->seek(std::string("/data")));
    QXL::QXLConfiguration conf;
    ASSERT_EQ(0, it->getObj(conf, kConfig));
    QXL::QXLDirRealmSP builtin = get_builtin_realm(conf);
    // Fatal if no builtin realm was found, since the pointer is used right below.
    ASSERT_TRUE(builtin);
    EXPECT_EQ(kBuiltinRealm, builtin->getId().toString());
    EXPECT_EQ("System", builtin->getName());
    EXPECT_EQ("dc=n", builtin->getBaseDN());
}

TEST(AgentServiceTest, AnswersTheVocabulariesOfANode) {
    Agent agent;
    Msg all(agent.ask(request("<system><get_vocabulary/></system>")));
    // A path that matches several elements gives the first, here the first vocabulary and the
    // version item at its head.
    EXPECT_EQ("QXABasicFunctionality", valueAt(all.get(), "/data/system/vocabulary/name"));
    EXPECT_EQ("vocversion", valueAt(all.get(), "/data/system/vocabulary/item/id"));
    EXPECT_EQ("4.0.0", valueAt(all.get(), "/data/system/vocabulary/item/data"));

    std::unique_ptr<const QXL::QXLMessageIterator> it(all->newIterator());
    ASSERT_EQ(0, it->seek(std::string("/data/system")));
    std::vector<std::string> names;
    if (it->firstChild(std::string("vocabulary")) == 0) {
        do {
            std::string name;
            it->getValue(name, std::string("name"));
            names.push_back(name);
            // The parameter after the version: tolvaradmin of the basic one.
            if (name == "QXABasicFunctionality") {
                // The first item is the version, so the parameter of interest is one step further
                // on.
                it->firstChild(std::string("item"));
                ASSERT_EQ(0, it->nextSibling(std::string("item")));
                std::string id, category, value;
                it->getValue(id, std::string("id"));
                it->getValue(category, std::string("category"));
                it->getValue(value, std::string("data"));
                EXPECT_EQ("tolvaradmin settings web", id + " " + category + " " + value);
                // Returns from the item to the vocabulary; otherwise the loop would search for the
                // next vocabulary among items and end early.
                it->seekParent();
            }
        } while (it->nextSibling(std::string("vocabulary")) == 0);
    }
    // With no node named, the answer holds both vocabularies of the fixture's node, in this order.
    EXPECT_EQ((std::vector<std::string>{"QXABasicFunctionality", "States"}), names);

    Msg one(agent.ask(request(std::string("<system><get_vocabulary><eid>") + kNode +
                              "</eid><name>States</name></get_vocabulary></system>")));
    EXPECT_EQ("States", valueAt(one.get(), "/data/system/vocabulary/name"));
    Msg container(agent.ask(request(std::string("<system><get_vocabulary><eid>") + kContainer +
                                    "</eid></get_vocabulary></system>")));
    EXPECT_TRUE(has(container.get(), "/data/system"));
    // A container without vocabularies is not an error: the system element is there but empty,
    // while an unknown id below gives 404.
    EXPECT_FALSE(has(container.get(), "/data/system/vocabulary"));
    Msg unknown(agent.ask(request(
        "<system><get_vocabulary><eid>99999999-0000-0000-0000-000000000000</eid></get_vocabulary></system>")));
    EXPECT_EQ("404", codeOf(unknown.get()));
}

// Each vocabulary of an answer as "name:id,id,..." (its items' ids), or the
// error code.
std::string vocabulariesOf(const QXL::QXLMessage* answer) {
    // For example, "QXABasicFunctionality:vocversion,tolvaradmin States:vocversion,6": a space
    // between vocabularies, a comma between ids. An answer without vocabularies gives an empty
    // string.
    if (has(answer, "/data/error")) return valueAt(answer, "/data/error/code");
    std::unique_ptr<const QXL::QXLMessageIterator> it(answer->newIterator());
    std::string out;
    if (it->seek(std::string("/data/system")) != 0) return "<no system>";
    if (it->firstChild(std::string("vocabulary")) != 0) return out;
    do {
        std::string name;
        it->getValue(name, std::string("name"));
        out += (out.empty() ? "" : " ") + name + ":";
        // The climb back to the vocabulary stays inside this branch, because the iterator has not
        // moved when there is no item.
        if (it->firstChild(std::string("item")) == 0) {
            std::string ids;
            do {
                std::string id;
                it->getValue(id, std::string("id"));
                ids += (ids.empty() ? "" : ",") + id;
            } while (it->nextSibling(std::string("item")) == 0);
            it->seekParent();
            out += ids;
        }
    } while (it->nextSibling(std::string("vocabulary")) == 0);
    return out;
}

// The panel names the node of a vocabulary request by the request's
// "/dst/host"; the command may narrow the answer by names, categories and
// parameter ids.
TEST(AgentServiceTest, AnswersTheVocabulariesOfTheRequestsNode) {
    std::string fixture = kSmallFixture;
    const std::string container = std::string("<node eid='") + kContainer + "' name='ct101' status='6'>";
    // Replaces the container's opening tag with itself plus a vocabulary. The tag has to appear in
    // the fixture exactly as spelt above, or find() returns npos and replace() throws.
    fixture.replace(fixture.find(container), container.size(),
                    container +
                        "<vocabulary name='CT' version='1.0'><param category='state' id='6'>up</param>"
                        "<param category='settings' id='x'>y</param></vocabulary>");
    Agent agent(fixture);
    // What the node answers. Both an absent host and the node's own id must lead to it.
    const std::string hn = "QXABasicFunctionality:vocversion,tolvaradmin States:vocversion,6";
    struct Case {
        std::string host;  // "" for no dst
        std::string command;
        // The filters must all hold. The parameter x has the category settings, so asking for the
        // category state and the id x together leaves just the version item, which passes each of
        // these filters. A vocabulary name that does not exist gives an empty answer, not an
        // error.
        std::string expected;
    } cases[] = {
        {"", "", hn},
        {kNode, "", hn},
        {kContainer, "", "CT:vocversion,6,x"},
        {kNode, "<name>States</name>", "States:vocversion,6"},
        {kNode, "<name>None</name>", ""},
        {kContainer, "<category>state</category>", "CT:vocversion,6"},
        {kContainer, "<id>x</id>", "CT:vocversion,x"},
        {kContainer, "<category>state</category><id>x</id>", "CT:vocversion"},
        {"99999999-0000-0000-0000-000000000000", "", "404"},
        {"not-a-guid", "", "404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.command);
        // The node is named in the packet's header, outside the command. A host that is no id at
        // all is answered like an unknown one, with 404.
        std::string dst = c.host.empty() ? "" : "<dst><host>" + c.host + "</host></dst>";
        Msg answer(agent.ask(request("<system><get_vocabulary>" + c.command + "</get_vocabulary></system>", "r1",
                                     "webclient1", dst)));
        EXPECT_EQ(c.expected, vocabulariesOf(answer.get()));
    }
}

TEST(AgentServiceTest, AnswersPrivateValuesInBase64) {
    Agent agent;
    auto ask = [&](const std::string& eid, const std::string& name) {
        return agent.ask(request("<qxaenvm><get_private><eid>" + eid + "</eid><name>" + name +
                                 "</name></get_private></qxaenvm>"));
    };
    Msg profile(ask(kContainer, "qxcp-profile"));
    // The value travels in base64 and is decoded here before it is compared.
    EXPECT_EQ("<profile/>", base64At(profile.get(), "/data/value"));
    Msg missing(ask(kContainer, "other"));
    EXPECT_EQ("404", codeOf(missing.get()));
    Msg ofNode(ask(kNode, "qxcp-profile"));
    // The same name under another environment is not found, so private values belong to the pair
    // of environment and name.
    EXPECT_EQ("404", codeOf(ofNode.get()));
}

TEST(AgentServiceTest, PushesEventsToTheSubscribersOfAName) {
    Agent agent;
    Msg s1(agent.ask(request("<system><subscribe><name>events</name><name>qxcpd</name></subscribe></system>"),
                     "conn1"));
    EXPECT_TRUE(has(s1.get(), "/data/ok"));
    // The second connection shares just one of the two names, which later shows that ending one
    // subscription leaves the others alone.
    Msg s2(agent.ask(request("<system><subscribe><name>events</name></subscribe></system>"), "conn2"));

    Msg event(parseXml("<packet id='0'><data><event><name>started</name></event></data></packet>"));
    // One message per subscriber, in the order they subscribed. The caller owns the messages,
    // hence the destroyAll() after each publish.
    std::vector<qxagent::Delivery> pushed = agent.service->publish("events", *event);
    ASSERT_EQ(2u, pushed.size());
    EXPECT_EQ("conn1", pushed[0].connectionId);
    EXPECT_EQ("conn2", pushed[1].connectionId);
    for (const qxagent::Delivery& d : pushed) {
        EXPECT_EQ("events", d.message->getTarget());
        EXPECT_EQ("qxagent", d.message->getOrigin());
        EXPECT_EQ("started", valueAt(d.message, "/data/event/name"));
    }
    qxagent::destroyAll(pushed);
    // The deliveries are addressed copies: the event passed in still has no target and can be
    // published again.
    EXPECT_EQ("<missing>", valueAt(event.get(), "/target"));

    // Withdrawn subscriptions and closed connections get nothing more.
    agent.tell(request("<system><unsubscribe><name>events</name></unsubscribe></system>"), "conn1");
    pushed = agent.service->publish("events", *event);
    ASSERT_EQ(1u, pushed.size());
    EXPECT_EQ("conn2", pushed[0].connectionId);
    qxagent::destroyAll(pushed);
    agent.service->disconnected("conn2");
    EXPECT_TRUE(agent.service->publish("events", *event).empty());
    // conn1 withdrew from "events" but not from "qxcpd", so one delivery is due.
    pushed = agent.service->publish("qxcpd", *event);
    EXPECT_EQ(1u, pushed.size());
    qxagent::destroyAll(pushed);
}

TEST(AgentServiceTest, StaleOperationsAreFoundAndClosedThroughThePagerAndTheLog) {
    Agent agent;
    auto put = [&](const std::string& records) {
        return agent.ask(request("<op_log><put_ops>" + records + "</put_ops></op_log>"));
    };
    Msg logged(put("<progress><id>op-1</id><operation>xslt.backup</operation><status>2</status></progress>"
                   "<progress><id>op-2</id><operation>xslt.restore</operation><status>4</status></progress>"
                   "<progress><id>op-3</id><operation>migrate</operation><status>1</status></progress>"));
    EXPECT_TRUE(has(logged.get(), "/data/ok")) << textOf(logged.get());

    // Of the three operations just one fits: op-2 has status 4 and the name "migrate" of op-3 does
    // not match the pattern, which leaves op-1.
    const std::string stale = "pager.op_log.op like 'xslt.%' and pager.op_log.latest = true and "
                              "(pager.op_log.status = 1 or pager.op_log.status = 2)";
    auto select = [&]() {
        // The condition is sent in base64. The limit is the largest 32-bit signed number, which in
        // practice means no limit.
        return agent.ask(request("<pager><select><field>pager.op_log.id</field><where>" + b64(stale) +
                                 "</where><limit><count>2147483647</count><offset>0</offset></limit>"
                                 "</select></pager>"));
    };
    Msg rows(select());
    ASSERT_TRUE(has(rows.get(), "/data/pager/row_set")) << textOf(rows.get());
    EXPECT_EQ("pager.op_log.id", valueAt(rows.get(), "/data/pager/row_set/param/name"));
    EXPECT_EQ("op-1", base64At(rows.get(), "/data/pager/row_set/row/param/value"));

    // Closing reports carry only the id; the operation keeps its name.
    Msg closed(put("<progress><id>op-1</id><info><message>The qxcp service was restarted.</message></info>"
                   "<progress>100</progress><status>4</status></progress>"));
    EXPECT_TRUE(has(closed.get(), "/data/ok"));
    Msg none(select());
    EXPECT_TRUE(has(none.get(), "/data/pager/row_set")) << textOf(none.get());
    // The closing report has status 4 and is now the newest of op-1. The older row with status 2
    // is still in the log, but the condition on "latest" keeps it out. A search that finds nothing
    // still has a row_set.
    EXPECT_FALSE(has(none.get(), "/data/pager/row_set/row"));
    // Newest first, so the single step reads the closing report.
    qxagent::Statement s(agent.store->db(),
                         "SELECT operation, message, progress FROM op_log WHERE op_id = 'op-1' ORDER BY seq DESC");
    ASSERT_EQ(SQLITE_ROW, s.step());
    // The closing report named no operation; the name is taken over from the earlier report with
    // the same id.
    EXPECT_EQ("xslt.backup", s.columnText(0));
    EXPECT_EQ("The qxcp service was restarted.", s.columnText(1));
    EXPECT_EQ(100, s.columnInt(2));

    // A batch with one bad record logs nothing.
    Msg bad(put("<progress><id>op-9</id><status>1</status></progress><progress><status>1</status></progress>"));
    EXPECT_EQ("400", codeOf(bad.get()));
    qxagent::Statement count(agent.store->db(), "SELECT COUNT(*) FROM op_log WHERE op_id = 'op-9'");
    ASSERT_EQ(SQLITE_ROW, count.step());
    // The first report of the batch was valid, but the one without an id makes the agent drop
    // both.
    EXPECT_EQ(0, count.columnInt(0));
}

TEST(AgentServiceTest, ServesRequestsOfTheXmlProtocolWithTheirWhitespace) {
    Agent agent;
    QXL::QXLMessage* xml = new QXAXML;
    std::string text = "<packet id='x1'>\n  <origin>o</origin>\n  <data>\n    <!-- log on -->\n    <sessionm>\n"
                       "      <login>\n        <name>admin</name>\n        <password>" +
                       b64("s3cret-admin") +
                       "</password>\n      </login>\n    </sessionm>\n  </data>\n"
                       "  <cookie><src><target>w</target></src></cookie>\n</packet>";
    // parse() takes a writable buffer, so it is given the string's own characters and not c_str().
    ASSERT_EQ(0, xml->parse(&text[0]));
    std::vector<QXL::QXLMessage*> replies = agent.service->handle(xml, "conn1");
    ASSERT_EQ(1u, replies.size());
    Msg reply(replies[0]);
    // The request was made in the XML protocol, and the reply must use the same one.
    EXPECT_STREQ("QXAXML", reply->getProtocolName());
    EXPECT_EQ(32u, valueAt(reply.get(), "/data/ticket").size()) << textOf(reply.get());
    EXPECT_EQ("w", valueAt(reply.get(), "/cookie/src/target"));
}

TEST(AgentServiceTest, InjectionAttemptsInNamesStayData) {
    Agent agent;
    // Quotes and comment signs would change a query built by joining strings, and the percent
    // signs would match "admin" if names were compared with LIKE. Each is tried with the
    // administrator's real password, so a match would let it in.
    const char* const names[] = {"admin' OR '1'='1", "admin'--", "admin\"; DROP TABLE users; --", "%", "admin%"};
    for (const char* name : names) {
        Msg reply(agent.ask(request(logOn("sessionm", "login", name, "s3cret-admin"))));
        EXPECT_EQ("401", codeOf(reply.get())) << name;
        Msg any(agent.ask(request(logOn("sessionm", "login", name, "x' OR '1'='1"))));
        EXPECT_EQ("401", codeOf(any.get())) << name;
    }
    // Session value names and subscription names are kept as given.
    std::string ticket = agent.login("admin", "s3cret-admin");
    // Holds no markup characters, so it can be pasted into the XML unescaped and still arrive
    // unchanged.
    const std::string odd = "x'); DELETE FROM sessions; --";
    Msg set(agent.ask(sessionCommand("set_values", ticket, "<item><name>" + odd + "</name><value>v</value></item>")));
    EXPECT_EQ("ok", codeOf(set.get()));
    Msg got(agent.ask(sessionCommand("get_values", ticket, "<name>" + odd + "</name>")));
    // Looked up under the exact name, so it must have been stored and returned character for
    // character.
    EXPECT_EQ(1u, valuesOf(got.get()).count(odd));
    agent.tell(request("<system><subscribe><name>" + odd + "</name></subscribe></system>"));
    Msg event(parseXml("<packet><data/></packet>"));
    std::vector<qxagent::Delivery> pushed = agent.service->publish(odd, *event);
    EXPECT_EQ(1u, pushed.size());
    qxagent::destroyAll(pushed);
    // The session still answers, so the DELETE inside the name was not carried out.
    Msg still(agent.ask(sessionCommand("verify", ticket)));
    EXPECT_EQ("ok", codeOf(still.get()));
    // A private value name that tries to reach another row.
    Msg priv(agent.ask(request(std::string("<qxaenvm><get_private><eid>") + kContainer +
                               "</eid><name>x' OR '1'='1</name></get_private></qxaenvm>")));
    EXPECT_EQ("404", codeOf(priv.get()));
}

}  // namespace

namespace {

// Every command that names a session, as the panel sends it.
const char* const kSessionCommands[] = {"verify", "duplicate", "logout", "register_client", "get_values",
                                        "set_values"};

// Two of the commands need more than a ticket. Giving them valid arguments leaves the ticket as
// the one reason for an error.
std::string sessionArguments(const std::string& command) {
    if (command == "register_client") return "<type>QXWD</type>";
    if (command == "set_values") return "<item><name>a</name><value>b</value></item>";
    return "";
}

}  // namespace

TEST(AgentServiceTest, UnknownExpiredAndLoggedOutTicketsAnswerTheirOwnCodes) {
    // The fixture's sessions live 600 seconds without use.
    for (const char* command : kSessionCommands) {
        SCOPED_TRACE(command);
        // The commands change sessions, and the clock moves a day ahead, so each one gets an agent
        // of its own.
        Agent agent;
        const std::string more = sessionArguments(command);
        std::string expiring = agent.login("admin", "s3cret-admin");
        std::string purged = agent.login("admin", "s3cret-admin");
        std::string loggedOut = agent.login("admin", "s3cret-admin");
        ASSERT_FALSE(loggedOut.empty());
        agent.tell(sessionCommand("logout", loggedOut));
        // The full idle time, which ends both sessions still open. The one logged out before this
        // must not be reported as expired.
        agent.now += 600;
        // A log-on in between clears expired sessions away: their tickets
        // still answer as expired, not as unknown.
        ASSERT_FALSE(agent.login("admin", "s3cret-admin").empty());

        const struct {
            std::string ticket;
            // The rows are sent in order, and the second repeats the first on purpose: expiring
            // gives 2702 once and 2701 after that, while purged, not used before, still gets its
            // own 2702.
            const char* answer;
        } cases[] = {
            {expiring, "2702 session expired"},         // first use after its time ran out
            {expiring, "2701 session expired earlier"}, // and every use after that
            {purged, "2702 session expired"},
            {loggedOut, "414 session not found"},
            {"0123456789abcdef0123456789abcdef", "414 session not found"},
        };
        for (const auto& c : cases) {
            Msg reply(agent.ask(sessionCommand(command, c.ticket, more)));
            EXPECT_EQ(c.answer, errorOf(reply.get())) << c.ticket;
        }
        // A day later an expired ticket is forgotten like any other.
        agent.now += 86400;
        Msg late(agent.ask(sessionCommand(command, expiring, more)));
        EXPECT_EQ("414", codeOf(late.get()));
    }
}

TEST(AgentServiceTest, ExpiredSessionsLoseTheirValuesAndClients) {
    Agent agent;
    std::string ticket = agent.login("admin", "s3cret-admin", "<item><name>login</name><value>admin</value></item>");
    agent.tell(sessionCommand("register_client", ticket, "<type>QXWD</type>"));
    agent.now += 600;
    // The expired ticket is not used again here; another log-on is what clears away its rows.
    ASSERT_FALSE(agent.login("admin", "s3cret-admin").empty());
    for (const char* table : {"session_values", "session_clients"}) {
        // A table name cannot be bound as a parameter, so it is joined in from the fixed list; the
        // ticket is bound. Filtering by ticket keeps the new session out of the count.
        qxagent::Statement count(agent.store->db(),
                                 std::string("SELECT COUNT(*) FROM ") + table + " WHERE ticket = ?");
        count.bind(1, ticket);
        ASSERT_EQ(SQLITE_ROW, count.step());
        EXPECT_EQ(0, count.columnInt(0)) << table;
    }
}

TEST(AgentServiceTest, GeneratedSystemPassesLogOnOnceWithoutAPassword) {
    Agent agent;
    auto generate = [&](const std::string& more = "") {
        return agent.ask(request("<system><generate_pass>" + more + "</generate_pass></system>"));
    };
    // Logs on with an empty password, which is accepted just for a name that generate_pass has
    // handed out.
    auto systemLogOn = [&](const std::string& name) {
        return agent.ask(request(logOn("sessionm", "login", name, "")));
    };

    Msg pass(generate());
    const std::string name = valueAt(pass.get(), "/data/authname/name");
    // find() giving 0 means that the name starts with the prefix; the rest differs from one pass
    // to the next.
    ASSERT_EQ(0u, name.find("qxsys-")) << textOf(pass.get());
    Msg other(generate());
    EXPECT_NE(name, valueAt(other.get(), "/data/authname/name"));

    Msg first(systemLogOn(name));
    ASSERT_EQ("ok", codeOf(first.get())) << textOf(first.get());
    EXPECT_EQ(1u, tokenAt(first.get(), "/data/token").roles.count("system"));
    // The same token on the next use: one system account.
    Msg second(systemLogOn(valueAt(other.get(), "/data/authname/name")));
    // Two different passes lead to the same token, so a pass is a way into one shared account and
    // not an account of its own.
    EXPECT_EQ(tokenAt(first.get(), "/data/token"), tokenAt(second.get(), "/data/token"));

    Msg late(generate());
    // Moves the clock by 60 seconds with the pass unused, after which it is refused.
    agent.now += 60;
    const struct {
        std::string name;
        std::string password;
        // Each refusal has the same code, so a caller cannot tell a used pass from a late one or
        // from a name that was never made.
        const char* answer;
    } refused[] = {
        {name, "", "401"},                                           // used already
        {valueAt(late.get(), "/data/authname/name"), "", "401"},     // not used in time
        {"qxsys-0123456789abcdef0123456789abcdef", "", "401"},       // never made
        {"admin", "", "401"},                                        // an empty password proves nothing
        {"web", "", "401"},
    };
    for (const auto& r : refused) {
        Msg reply(agent.ask(request(logOn("sessionm", "login", r.name, r.password))));
        EXPECT_EQ(r.answer, codeOf(reply.get())) << r.name;
    }
    // Nor does the system account's name with any password.
    Msg byName(agent.ask(request(logOn("sessionm", "login", "qxagent-system", ""))));
    EXPECT_EQ("401", codeOf(byName.get()));

    Msg ofContainer(generate(std::string("<eid>") + kContainer + "</eid>"));
    // A pass can be made for the node but not for a container; an id that cannot be parsed is a
    // different error, 400.
    EXPECT_EQ("404", codeOf(ofContainer.get()));
    Msg ofNode(generate(std::string("<eid>") + kNode + "</eid>"));
    EXPECT_EQ("ok", codeOf(ofNode.get()));
    Msg garbage(generate("<eid>not-a-guid</eid>"));
    EXPECT_EQ("400", codeOf(garbage.get()));
}

TEST(AgentServiceTest, AddressesNameContainersButNeverTheNode) {
    std::string fixture = kSmallFixture;
    // Replacing zero characters inserts the text, here an attribute just before the name in the
    // node's tag.
    fixture.replace(fixture.find("name='node1'"), 0, "addresses='192.0.2.10' ");
    // A container may have several addresses separated by spaces, and IPv4 and IPv6 may be mixed.
    // Either one has to lead to it.
    fixture.replace(fixture.find("name='ct101'"), 0, "addresses='192.0.2.101 2001:db8::101' ");
    Agent agent(fixture);
    auto determine = [&](const std::string& link) {
        return agent.ask(request("<qxaenvm><determine_env>" + link + "</determine_env></qxaenvm>"));
    };
    // The server's address decides which environment is meant; the remote side is the same in all
    // rows that have a link.
    auto link = [](const std::string& server) {
        return "<link><remote_address>198.51.100.7</remote_address><remote_port>50000</remote_port>"
               "<server_address>" + server + "</server_address><server_port>443</server_port></link>";
    };
    const struct {
        std::string link;
        // Either the container's id or an error code. The node's own address is answered like an
        // unknown one, with 3804, although the fixture gives the node that address.
        const char* answer;
    } cases[] = {
        {link("192.0.2.101"), kContainer},
        {link("2001:db8::101"), kContainer},
        {link("192.0.2.10"), "3804"},  // the hardware node
        {link("203.0.113.1"), "3804"},
        {link(""), "400"},
        {"", "400"},
    };
    for (const auto& c : cases) {
        Msg reply(determine(c.link));
        // Puts success and failure into one string, so both kinds of row need a single comparison.
        const std::string got = codeOf(reply.get()) == "ok" ? valueAt(reply.get(), "/data/eid") : codeOf(reply.get());
        EXPECT_EQ(c.answer, got) << c.link;
    }

    // The panel's own environment: the node, unless set otherwise.
    Msg info(agent.ask(request("<qxaenvm><get_vt_info/></qxaenvm>")));
    EXPECT_EQ(kNode, valueAt(info.get(), "/data/vt_info/eid")) << textOf(info.get());
    // Set directly in the store; the next request must already answer with the new value, without
    // a new agent.
    ASSERT_EQ(0, agent.store->setSetting("panel_environment", kContainer));
    Msg moved(agent.ask(request("<qxaenvm><get_vt_info/></qxaenvm>")));
    EXPECT_EQ(kContainer, valueAt(moved.get(), "/data/vt_info/eid"));
}

TEST(AgentServiceTest, TheConfigurationNamesTheNodeItsMasterAndTheMarkedRealm) {
    std::string fixture = kSmallFixture;
    // Inserts a second, marked realm before the node. The blank in the search text keeps longer
    // tag names from matching.
    fixture.replace(fixture.find("<node "), 0,
                    "<realm guid='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' name='Corp' type='1' marked='true'"
                    " base_dn='dc=c'/>");
    Agent agent(fixture);
    // Asks the agent afresh on each call, so it shows changes made to the settings in between.
    auto configuration = [&]() {
        Msg reply(agent.ask(request("<system><get_config/></system>")));
        std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
        QXL::QXLConfiguration conf;
        EXPECT_EQ(0, it->seek(std::string("/data")));
        EXPECT_EQ(0, it->getObj(conf, kConfig)) << textOf(reply.get());
        return conf;
    };
    QXL::QXLConfiguration conf = configuration();
    QXL::QXLEID self, master;
    ASSERT_EQ(0, conf.getEID(self));
    ASSERT_EQ(0, conf.getMaster(master));
    EXPECT_EQ(kNode, self.toString());
    // A node counts as master when its own id and the master's are equal, which holds here while
    // no master has been set.
    EXPECT_TRUE(conf.isMaster());

    // A different id as master turns the same node into a slave at the next query.
    ASSERT_EQ(0, agent.store->setSetting("master_node", "77777777-1b3e-4d5f-8a7b-9c0d1e2f3a4b"));
    QXL::QXLConfiguration slave = configuration();
    EXPECT_FALSE(slave.isMaster());
    // An empty configuration, with no ids read into it, must not pass for a master.
    EXPECT_FALSE(QXL::QXLConfiguration().isMaster());

    Msg realms(agent.ask(request("<authm><get_realm/></authm>")));
    std::unique_ptr<const QXL::QXLMessageIterator> it(realms->newIterator());
    ASSERT_EQ(0, it->seek(std::string("/data")));
    QXL::QXLRealmList list;
    QXL::QXLReaderDerivedList<int, QXL::QXLRealm, QXL::QXLRealm, QXL::QXLReaderListDataT> reader(kRealm, 1, true);
    // Reads the realms element as a list of realms; the reader was given the number of the single
    // element above.
    ASSERT_EQ(0, it->getObject(list, reader, kRealms)) << textOf(realms.get());
    std::vector<std::string> marked;
    for (const QXL::QXLRealmSP& r : list)
        if (r->isMarked()) marked.push_back(r->getName());
    // The fixture's builtin realm is in the list too, so this also shows that it is not marked.
    EXPECT_EQ(std::vector<std::string>{"Corp"}, marked);
    EXPECT_EQ("8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13", QXA::qxaVERealmID.toString());

    // One mark at most.
    std::string twice = fixture;
    // Added to a fixture that already marks "Corp", which makes this the second mark.
    twice.replace(twice.find("<node "), 0,
                  "<realm guid='4c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' name='Corp2' type='1' marked='true'/>");
    std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(":memory:", nullptr);
    std::string error;
    // The load as a whole must fail and name the reason; choosing one of the two marks is not an
    // option.
    EXPECT_NE(0, qxagent::loadFixtureText(*store, twice, &error));
    EXPECT_NE(std::string::npos, error.find("a second marked realm")) << error;
}
