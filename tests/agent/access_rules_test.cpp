// The security manager's verdicts over the demo data: who may perform which
// operation where, judged by a token or by the session the request names;
// and the vocabulary items that carry child elements.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "agent_test_support.h"
#include "sdk/security_records.h"
#include "support/test_support.h"

namespace {

using namespace agent_test;

// Sends permission checks to an agent loaded with the demo data and compares its verdicts, where
// "0" allows and "1" refuses. The fixture logs its users in for each test and keeps their tickets
// by name. check() wraps an operation, a scope and a ticket into a request, and verdict() sends it
// and reduces the reply to one string, so that most cases are plain table rows. The other tests
// walk a reply with an iterator, which has to be moved back to the parent before it can go on to a
// sibling, or feed small fixtures to the loader and look at its return code.
const char kNode1[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kCt101[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kCt102[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kEmpty[] = "00000000-0000-0000-0000-000000000000";

std::string demoFixture() { return qxcp_test::read_file(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml"); }

// The element declares both namespace prefixes itself, so the snippet can be pasted into a packet
// as it is and several can stand side by side. The id is inserted without escaping.
std::string idScope(const std::string& eid) {
    return "<scope xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:q='qxa' xsi:type='q:id_scope'>"
           "<eid>" + eid + "</eid><kind>0</kind></scope>";
}

// A check of one operation (an "operation" or "operation_id" element) on
// one scope, under the session `ticket` ("" for none).
std::string check(const std::string& operation, const std::string& scope, const std::string& ticket) {
    // An empty ticket leaves the element out altogether, so "no session" and "a session with an
    // unknown ticket" reach the agent as different requests.
    const std::string session = ticket.empty() ? "" : "<session>" + ticket + "</session>";
    // Operation and scope are pasted as given: two operation elements in a row ask for both at
    // once, several scopes ask for several results, and an empty scope string makes a check
    // without a scope element.
    return "<packet type='2' id='c1'>" + session +
           "<origin>webclient1</origin><data><securitym><cluster_access_check>" + operation + scope +
           "</cluster_access_check></securitym></data></packet>";
}

class AccessRules : public ::testing::Test {
protected:
    // The log-ons in the body need a working agent, which holds because members are constructed
    // before the body runs. The tickets belong to this agent's store, so they mean nothing to
    // another test's agent.
    AccessRules() : agent(demoFixture()) {
        tickets["admin"] = agent.login("admin", "demo-admin");
        // This user belongs to container ct101, so the log-on has to name that container as its
        // domain.
        tickets["webmaster"] =
            agent.login("webmaster", "demo-webmaster", "<domain>" + std::string(kCt101) + "</domain>");
        tickets["jdoe"] = agent.login("jdoe", "demo-jdoe");
        tickets["nobody"] = "";
        tickets["gone"] = "no.such.ticket";
    }
    // Gives the result's value, "error " with the code, or "<no reply>", so a table can expect an
    // error the same way as a verdict. The lookup with [] adds an empty ticket for an unknown user
    // name, which makes a misspelt user count as one without a session.
    std::string verdict(const std::string& user, const std::string& operation, const std::string& scope) {
        Msg reply(agent.ask(check(operation, scope, tickets[user])));
        if (!reply.get()) return "<no reply>";
        if (has(reply.get(), "/data/error")) return "error " + valueAt(reply.get(), "/data/error/code");
        return valueAt(reply.get(), "/data/result/value");
    }

    Agent agent;
    std::map<std::string, std::string> tickets;
};

TEST_F(AccessRules, SessionsAreJudgedByRoleAndContainer) {
    ASSERT_FALSE(tickets["admin"].empty());
    ASSERT_FALSE(tickets["webmaster"].empty());
    ASSERT_FALSE(tickets["jdoe"].empty());
    // This is not the operation "start_env" of the next test, whatever the variable is called:
    // jdoe is allowed id 2 on ct101 (the row with start + create expects "0") but is refused
    // start_env there.
    const std::string start = "<operation_id>2</operation_id>";
    const std::string create = "<operation_id>3</operation_id>";
    const std::string login = "<operation>Log in to Kelvora Fleetdesk</operation>";
    const struct {
        const char* user;
        std::string operation;
        std::string scope;
        // "0", "1" or "error 400". The malformed rows use the administrator, who is allowed even
        // the unknown operation 999, so a refusal there can come only from the form of the check.
        // For combined operations, take webmaster on ct101: id 2 alone gives "0", id 3 alone gives
        // "1", both together give "1".
        const char* expected;
    } cases[] = {
        // Administrators may do everything everywhere, unknown operations too.
        {"admin", start, idScope(kCt102), "0"},
        {"admin", "<operation_id>999</operation_id>", idScope(kNode1), "0"},
        {"admin", create, "<scope/>", "0"},
        // A container's user: what its role has, on its own container only.
        {"webmaster", start, idScope(kCt101), "0"},
        {"webmaster", start, idScope(kCt102), "1"},
        {"webmaster", start, idScope(kNode1), "1"},
        {"webmaster", create, idScope(kCt101), "1"},
        // Anywhere (no scope, or the whole cluster): its own container will do.
        {"webmaster", start, "<scope/>", "0"},
        {"webmaster", login, idScope(kEmpty), "0"},
        {"webmaster", create, "<scope/>", "1"},
        // A user of the node: its role's operations on every environment.
        {"jdoe", create, idScope(kCt102), "0"},
        {"jdoe", "<operation_id>999</operation_id>", idScope(kCt102), "1"},
        // By name and by number alike.
        {"jdoe", "<operation>Create environments</operation>", idScope(kCt101), "0"},
        // No session, or one the agent does not know: nothing is allowed.
        {"nobody", start, "<scope/>", "1"},
        {"nobody", login, idScope(kCt101), "1"},
        {"gone", start, idScope(kCt101), "1"},
        // Every operation named must be allowed.
        {"webmaster", start + create, idScope(kCt101), "1"},
        {"jdoe", start + create, idScope(kCt101), "0"},
        // Malformed checks.
        {"admin", start, "<scope xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xmlns:q='qxa' "
                         "xsi:type='q:user_scope'><eid>" + std::string(kCt101) + "</eid></scope>",
         "error 400"},
        {"admin", "<operation_id>-1</operation_id>", "<scope/>", "error 400"},
        {"admin", "<operation_id>two</operation_id>", "<scope/>", "error 400"},
        {"admin", start, "", "error 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.operation + " " + c.scope);
        EXPECT_EQ(c.expected, verdict(c.user, c.operation, c.scope));
    }
}

TEST_F(AccessRules, TheDemoLetsItsUsersViewEventsAndStartAndStopAsTheirRolesSay) {
    // Two different operations: 23 is asked about one environment, 54 without a scope. The
    // webmaster shows why both are needed, being refused 23 on ct102 but allowed 54, for which its
    // own container is enough.
    const std::string envEvents = "<operation_id>23</operation_id>";
    const std::string events = "<operation_id>54</operation_id>";
    // The names here are those of the commands that start and stop an environment, not a display
    // text like the "Create environments" used above.
    const std::string start = "<operation>start_env</operation>";
    const std::string stop = "<operation>stop_env</operation>";
    const struct {
        const char* user;
        std::string operation;
        std::string scope;
        const char* expected;
    } cases[] = {
        {"admin", envEvents, idScope(kCt102), "0"},
        {"admin", events, "<scope/>", "0"},
        {"admin", start + stop, idScope(kCt102), "0"},
        // The node's operator views every environment's events, starts and
        // stops nothing.
        {"jdoe", envEvents, idScope(kCt102), "0"},
        {"jdoe", events, "<scope/>", "0"},
        {"jdoe", start, idScope(kCt101), "1"},
        {"jdoe", stop, idScope(kCt102), "1"},
        // The container's user: the events of its own container, and starts
        // and stops it, nothing else.
        {"webmaster", envEvents, idScope(kCt101), "0"},
        {"webmaster", envEvents, idScope(kCt102), "1"},
        {"webmaster", events, "<scope/>", "0"},
        {"webmaster", start + stop, idScope(kCt101), "0"},
        {"webmaster", stop, idScope(kCt102), "1"},
        {"nobody", events, "<scope/>", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.operation + " " + c.scope);
        EXPECT_EQ(c.expected, verdict(c.user, c.operation, c.scope));
    }
}

// A page's own message names its session in a top-level "session" element
// with the ticket inside, not in the header: the check judges that session
// as the pager does, and a ticket nobody issued still allows nothing.
TEST_F(AccessRules, APagesMessageIsJudgedByTheSessionItCarries) {
    // Both pairs must have the same type for the braced list to compile, hence the explicit
    // std::string around the second ticket; make_pair turns "0" and "1" into const char*.
    for (const auto& c : {std::make_pair(tickets["admin"], "0"), std::make_pair(std::string("no.such.ticket"), "1")}) {
        SCOPED_TRACE(c.first);
        // The packet is written out because check() puts the bare ticket into the session element,
        // while this form nests it in a "ticket" child after the origin.
        Msg reply(agent.ask("<packet type='2' id='c1'><origin>webclient1</origin><session><ticket>" + c.first +
                            "</ticket></session><data><securitym><cluster_access_check><operation>stop_env</operation>" +
                            idScope(kCt102) + "</cluster_access_check></securitym></data></packet>"));
        ASSERT_TRUE(reply.get());
        EXPECT_EQ(c.second, valueAt(reply.get(), "/data/result/value"));
    }
}

TEST_F(AccessRules, EachScopeGetsItsVerdictBackUnderItsOwnKind) {
    Msg reply(agent.ask(check("<operation_id>2</operation_id>", idScope(kCt102) + "<scope/>" + idScope(kCt101),
                              tickets["webmaster"])));
    ASSERT_TRUE(reply.get());
    std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
    ASSERT_EQ(0, it->seek(std::string("/data/result")));
    // Results come in the order of the scopes sent. For the webmaster, ct102 is refused, the empty
    // scope is satisfied by its own container, and ct101 is that container.
    const char* expected[] = {"1", "0", "0"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string value;
        // Reading a child's value by name leaves the iterator on the result, so the relative seek
        // to "scope" below still starts from there.
        EXPECT_EQ(0, it->getValue(value, std::string("value")));
        EXPECT_EQ(expected[i], value);
        ASSERT_EQ(0, it->seek(std::string("scope")));
        // The middle scope was sent without a type and must come back without one; the outer two
        // keep the id scope type.
        EXPECT_EQ(i == 1 ? "" : QXL::idScopeType(), it->getType());
        // Back up from the scope to its result; without this step nextSibling would look for
        // "result" among the scope's siblings.
        it->seekParent();
        if (i < 2) {
            ASSERT_EQ(0, it->nextSibling(std::string("result")));
        }
    }
}

TEST(AccessFixture, OperationIdsNameOneOperationEach) {
    // An operation and its id must match one to one, while the same pair may be repeated for
    // further roles. The first row does that with a/4 for x and y; the next two break the match
    // from either side.
    const struct {
        const char* what;
        const char* permissions;
        bool loads;
    } cases[] = {
        {"one id, two roles", "<permission operation='a' id='4' role='x'/><permission operation='a' id='4' role='y'/>",
         true},
        {"an id for two operations",
         "<permission operation='a' id='4' role='x'/><permission operation='b' id='4' role='x'/>", false},
        {"two ids for one operation",
         "<permission operation='a' id='4' role='x'/><permission operation='a' id='5' role='x'/>", false},
        {"a negative id", "<permission operation='a' id='-4' role='x'/>", false},
        {"an id that is no number", "<permission operation='a' id='four' role='x'/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // A new in-memory store for each case keeps the a/4 pair of one row from clashing with the
        // rows after it.
        std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(":memory:", &error);
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(c.loads ? 0 : -1,
                  qxagent::loadFixtureText(*store, std::string("<agent>") + c.permissions + "</agent>", &error));
    }
}

TEST(VocabularyItems, ParameterChildrenComeBackAsChildrenOfTheItem) {
    Agent agent(demoFixture());
    Msg reply(agent.ask(
        request("<system><get_vocabulary><category>builtin_roles</category></get_vocabulary></system>")));
    ASSERT_TRUE(reply.get());
    std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
    ASSERT_EQ(0, it->seek(std::string("/data/system/vocabulary/item"))) << textOf(reply.get());
    ASSERT_EQ(0, it->nextSibling(std::string("item")));  // past the version item
    // Written as the item's id, a colon, and its child elements' names in document order; the text
    // is added for "name" alone. The third role has neither "readonly" nor "wellknown", so absent
    // flags must stay absent.
    const char* expected[] = {"r1:id,category,data,name=administrator,readonly,wellknown",
                              "r2:id,category,data,name=container-user,wellknown", "r3:id,category,data,name=operator"};
    for (const char* e : expected) {
        std::string id, shape;
        it->getValue(id, std::string("id"));
        ASSERT_EQ(0, it->firstChild());
        do {
            std::string text;
            shape += (shape.empty() ? "" : ",") + it->getName();
            // The 0 reads the text of the element the iterator stands on, not that of a child.
            if (it->getName() == "name" && it->getValue(text, 0) == 0) shape += "=" + text;
        } while (it->nextSibling() == 0);
        // The loop ends on the item's last child, so the iterator has to climb back to the item
        // before the next one can be found.
        it->seekParent();
        EXPECT_EQ(e, id + ":" + shape);
        // Comparing the pointers is enough to spot the last entry, because e is copied from this
        // same array.
        if (e != expected[2]) {
            ASSERT_EQ(0, it->nextSibling(std::string("item")));
        }
    }
    EXPECT_NE(0, it->nextSibling(std::string("item")));

    std::string error;
    std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(":memory:", &error);
    ASSERT_TRUE(store);
    // The loader refuses markup inside a parameter's child. The b element within name makes the
    // whole load return -1, with the reason left in error.
    EXPECT_EQ(-1, qxagent::loadFixtureText(*store,
                                           "<agent><node eid='" + std::string(kNode1) +
                                               "' name='n'><vocabulary name='v' version='1'><param category='c' "
                                               "id='p'><name><b>deep</b></name></param></vocabulary></node></agent>",
                                           &error));
    EXPECT_NE(std::string::npos, error.find("a parameter's child holds only text")) << error;
}

}  // namespace
