// The pager's selects of environments: directory units (the unit itself,
// or with every unit below it), clauses as long as the panel writes them,
// count and total in the answer, and the session a select is seen through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_test_support.h"
#include "directory_units.h"
#include "pager_query.h"

namespace {

using namespace agent_test;

// Checks selects of environments at two levels over one set of nodes. names() hands a clause
// straight to runPagerSelect and so tests the clause alone, without a session, while ask() sends a
// whole request to the agent, which also applies the session's rights and adds count and total.
// Both sort by name, so the expected strings are alphabetical, with a space after each name. This
// EID is web1's in the data below and also the domain of the user "web", which ties that user to
// the environment.
const char kWeb1[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";

// The units are chosen to catch loose matching. web1 and web2 share one unit written with
// different case and spacing, "hosting" sits on the parent unit itself, and "otherhosting" merely
// ends in the same letters. The backslash in "escaped" makes its first comma part of a value, so
// that unit lies directly below dc=example,dc=com and not below ou=hosting. Only web2 has status
// 7.
const char kUnits[] =
    "<agent>"
    "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='System' type='0' builtin='true' base_dn='dc=n'/>"
    "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' status='6' unit='ou=Nodes,dc=n'>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01' name='web1' status='6' unit='ou=Web,ou=Hosting,dc=example,dc=com'/>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02' name='web2' status='7' unit='OU=web, OU=hosting ,DC=Example,DC=com'/>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03' name='hosting' status='6' unit='ou=hosting,dc=example,dc=com'/>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c04' name='other' status='6' unit='ou=otherhosting,dc=example,dc=com'/>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c05' name='escaped' status='6' unit='ou=a\\,ou=hosting,dc=example,dc=com'/>"
    "<node eid='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c06' name='unitless' status='6'/>"
    "</node>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw-admin' roles='administrator'/>"
    "<user name='web' realm='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' domain='1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01'"
    " password='pw-web' roles='container-user'/>"
    "<user name='helper' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw-helper' roles='operator'/>"
    "</agent>";

class PagerSelectTest : public ::testing::Test {
protected:
    // The names the clause selects, by name; "error: ..." when refused.
    std::string names(const std::string& clause) {
        qxagent::PagerSelect select;
        select.fields = {"pager.env.name"};
        select.sortFields = {"pager.env.name"};
        select.where = clause;
        qxagent::PagerRows rows;
        std::string error;
        if (qxagent::runPagerSelect(agent.store->db(), select, &rows, &error) != 0) return "error: " + error;
        std::string out;
        for (const std::vector<std::string>& row : rows.rows) out += row.at(0) + " ";
        return out;
    }

    // The answer to a select of the names, sent with `session` after "data".
    Msg ask(const std::string& session, const std::string& more = "") {
        // The where text travels in Base64, unlike the field names. Its status filter leaves six
        // of the seven nodes, all but web2.
        return Msg(agent.ask(request("<pager><select><field>pager.env.name</field><where>" +
                                         b64("pager.env.status = 6") +
                                         "</where><sort><field>pager.env.name</field></sort>" + more +
                                         "</select></pager>",
                                     "r1", "webclient1", session)));
    }
    static std::string rowNames(const QXL::QXLMessage* answer) {
        std::string out;
        std::unique_ptr<const QXL::QXLMessageIterator> it(answer->newIterator());
        // An answer without a row set or without rows, such as a refusal, gives "".
        if (it->seek(std::string("/data/pager/row_set")) != 0 || it->firstChild(std::string("row")) != 0) return out;
        // firstChild has already moved to the first row, so the row is read before the iterator
        // advances.
        do {
            std::string name;
            it->getValueBase64(name, std::string("param/value"));
            out += name + " ";
        } while (it->nextSibling(std::string("row")) == 0);
        return out;
    }

    // Each test gets an agent of its own, so tickets from one test mean nothing in another.
    Agent agent{kUnits};
};

TEST_F(PagerSelectTest, UnitsSelectTheirEnvironments) {
    struct Case {
        const char* clause;
        const char* names;
    } cases[] = {
        {"pager.env.eid in (unit 'ou=hosting,dc=example,dc=com')", "hosting "},
        {"pager.env.eid in (unit 'ou=hosting,dc=example,dc=com', recursive)", "hosting web1 web2 "},
        {"pager.env.eid in (UNIT 'dc=example,dc=com' , Recursive)", "escaped hosting other web1 web2 "},
        {"pager.env.eid in (unit 'OU=Web , OU=Hosting, DC=EXAMPLE,DC=COM')", "web1 web2 "},
        {"pager.env.eid not in (unit 'ou=hosting,dc=example,dc=com', recursive)", "escaped node1 other unitless "},
        {"pager.env.eid in (unit 'ou=hosting,dc=example,dc=com', recursive) and pager.env.status = 7", "web2 "},
        {"pager.env.eid in (unit 'ou=a\\,ou=hosting,dc=example,dc=com')", "escaped "},
        {"pager.env.eid in (unit 'ou=a,ou=hosting,dc=example,dc=com')", ""},
        {"pager.env.eid in (unit '')", ""},
        // What a unit's nodes hold.
        {"pager.env.parent_eid in (unit 'ou=nodes,dc=n')", "escaped hosting other unitless web1 web2 "},
        {"pager.env.parent_eid in (unit 'dc=n', recursive)", "escaped hosting other unitless web1 web2 "},
        {"pager.env.parent_eid in (unit 'dc=n')", ""},
        {"pager.env.parent_eid in (unit 'ou=hosting,dc=example,dc=com', recursive)", ""},
        {"pager.env.eid in (unit 'ou=nodes,dc=n') or pager.env.parent_eid in (unit 'ou=nodes,dc=n')",
         "escaped hosting node1 other unitless web1 web2 "},
        // The DN is a value, whatever it holds.
        {"pager.env.eid in (unit 'x'') or 1=1 --', recursive)", ""},
    };
    // Without "recursive" a unit selects just the nodes placed directly in it, so 'ou=hosting'
    // gives "hosting" and with it also web1 and web2. The "not in" case keeps "unitless", so a
    // node without a unit counts as outside instead of dropping out, and unit '' does not select
    // it either. The parent_eid cases test the unit of the parent: node1 is in ou=Nodes,dc=n, so
    // its six children match there.
    for (const Case& c : cases) EXPECT_EQ(c.names, names(c.clause)) << c.clause;
    // A unit is accepted for EID fields but not for a name. It needs one quoted DN, with
    // "recursive" as the only word that may follow, and cannot share the list with plain values.
    const char* const refused[] = {
        "pager.env.name in (unit 'ou=hosting,dc=example,dc=com')",
        "pager.env.eid in (unit ou)",
        "pager.env.eid in (unit 'dc=com', deep)",
        "pager.env.eid in (unit 'dc=com' 'dc=org')",
        "pager.env.eid in (unit 'dc=com', recursive",
        "pager.env.eid in ('x', unit 'dc=com')",
    };
    for (const char* clause : refused) EXPECT_EQ(0u, names(clause).find("error: ")) << clause;
    // The same rule called directly: the first unit lies within the second if whole components
    // match regardless of case. Without the last argument being true the two must be equal, and
    // "xdc=b" fails although it ends in "dc=b".
    EXPECT_TRUE(qxagent::unitWithin("ou=a,dc=b", "DC=B", true));
    EXPECT_FALSE(qxagent::unitWithin("ou=a,dc=b", "DC=B", false));
    EXPECT_FALSE(qxagent::unitWithin("ou=a,xdc=b", "dc=b", true));
}

// A page lists hundreds of environments by EID; a clause beyond any page's
// size, or with more values than SQLite binds, is refused with its reason.
TEST_F(PagerSelectTest, LongClausesWorkAndHostileSizesAreRefused) {
    std::string list = "pager.env.eid in ('" + std::string(kWeb1) + "'";
    // Starting from 100000000000 keeps the last group at twelve digits, so each value has the form
    // of an EID. None of them belongs to a node, which leaves web1 as the single match among 2001
    // values.
    for (int i = 0; i < 2000; ++i) list += ", '00000000-0000-4000-8000-" + std::to_string(100000000000LL + i) + "'";
    EXPECT_EQ("web1 ", names(list + ")"));
    // This clause has 80,023 characters, slightly fewer than the 80,057 of the accepted one above,
    // so the refusal can only come from its 40,001 values.
    std::string many = "pager.env.status in (6";
    for (int i = 0; i < 40000; ++i) many += ",6";
    EXPECT_EQ("error: too many values in where clause", names(many + ")"));
    EXPECT_EQ("error: where clause too long", names(std::string(2 << 20, '(')));
}

TEST_F(PagerSelectTest, AnswersCountAndTotal) {
    const std::string admin = agent.login("admin", "pw-admin");
    Msg all(ask("<session>" + admin + "</session>"));
    EXPECT_EQ("escaped hosting node1 other unitless web1 ", rowNames(all.get())) << textOf(all.get());
    EXPECT_EQ("6", valueAt(all.get(), "/data/pager/row_set/count"));
    EXPECT_EQ("6", valueAt(all.get(), "/data/pager/row_set/total"));
    // The offset skips "escaped" and the count ends the page after two names. The answer's count
    // is then the rows on the page, while total stays at the six that match without the limit.
    Msg page(ask("<session>" + admin + "</session>", "<limit><count>2</count><offset>1</offset></limit>"));
    EXPECT_EQ("hosting node1 ", rowNames(page.get())) << textOf(page.get());
    EXPECT_EQ("2", valueAt(page.get(), "/data/pager/row_set/count"));
    EXPECT_EQ("6", valueAt(page.get(), "/data/pager/row_set/total"));
}

TEST_F(PagerSelectTest, EnvironmentsAreSeenThroughTheSession) {
    const std::string admin = agent.login("admin", "pw-admin");
    const std::string web = agent.login("web", "pw-web", std::string("<domain>") + kWeb1 + "</domain>");
    const std::string helper = agent.login("helper", "pw-helper");
    // A failed login shows up as a text with "missing" in it, so this stops the test before such a
    // text is used as a ticket.
    for (const std::string& ticket : {admin, web, helper}) ASSERT_EQ(std::string::npos, ticket.find("missing"));
    struct Case {
        std::string session;
        const char* names;
        const char* code;
    } cases[] = {
        {"<session>" + admin + "</session>", "escaped hosting node1 other unitless web1 ", "<missing>"},
        {"<session>" + web + "</session>", "web1 ", "<missing>"},
        // As the panel's operators put it.
        {"<session><ticket>" + web + "</ticket></session>", "web1 ", "<missing>"},
        {"<session>" + helper + "</session>", "escaped hosting node1 other unitless web1 ", "<missing>"},
        {"", "", "401"},
        {"<session/>", "", "401"},
        {"<session>" + admin + "x</session>", "", "414"},
    };
    // A code of "<missing>" means that the answer holds no error. The container's user sees web1
    // alone, although the clause matches six nodes. No ticket gives 401 and an unknown one 414, in
    // both cases without rows.
    for (const Case& c : cases) {
        Msg answer(ask(c.session));
        EXPECT_EQ(c.names, rowNames(answer.get())) << c.session;
        EXPECT_EQ(c.code, valueAt(answer.get(), "/data/error/code")) << c.session;
    }
    // The operation log is read without a session.
    Msg log(agent.ask(request("<pager><select><field>pager.op_log.id</field></select></pager>")));
    EXPECT_EQ("<missing>", valueAt(log.get(), "/data/error/code")) << textOf(log.get());
}

}  // namespace
