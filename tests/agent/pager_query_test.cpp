// The pager's where clauses: the clauses the panel writes select the right
// rows, everything outside the grammar and the whitelisted fields is
// refused, and quoted text stays data however it is made.
#include "pager_query.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_store.h"
#include "fixture.h"

using qxagent::PagerRows;
using qxagent::PagerSelect;

namespace {

// Runs where clauses through runPagerSelect against an operation log that SetUp writes afresh into
// an in-memory database. Most tests go through ids(), which turns an answer into one short string,
// either the matching op ids or the refusal, so that a table of clauses can be checked in a loop.
// The last two tests call runPagerSelect themselves because they look at columns, sorting, limits
// and environment fields. Tests may add entries of their own after SetUp's six, and the expected
// strings depend on the order of those appends.
class PagerQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store = qxagent::AgentStore::open(":memory:", &error);
        // A fatal failure here makes gtest skip the test body, so no test runs with a null store.
        ASSERT_TRUE(store) << error;
        // Operation a: running, then waiting (still open). b: done. c: open,
        // but no "xslt." operation. d: open; its name has a quote.
        add("a", "xslt.backup", 1);
        add("b", "xslt.restore", 2);
        add("c", "backup", 1);
        // This entry has no operation name and inherits "xslt.backup" from a's first one, which
        // also stops being the latest.
        add("a", "", 2);
        add("b", "", 4);
        add("d", "xslt.it's", 2);
    }

    void add(const std::string& id, const std::string& op, int status) {
        qxagent::OpRecord r;
        r.opId = id;
        r.operation = op;
        r.status = status;
        // A fatal assertion leaves only add(), so the caller would carry on with its next line.
        ASSERT_EQ(0, store->appendOp(r));
    }

    // The op ids the clause selects, in log order; "error: ..." when refused.
    std::string ids(const std::string& clause) {
        PagerSelect select;
        select.fields.push_back("pager.op_log.id");
        select.where = clause;
        PagerRows rows;
        std::string error;
        // The refusal is returned as text so that a test can expect it; an accepted clause without
        // matches gives "" instead.
        if (qxagent::runPagerSelect(store->db(), select, &rows, &error) != 0) return "error: " + error;
        std::string out;
        // The ids are joined without a separator, which works while each is a single character.
        for (const std::vector<std::string>& row : rows.rows) out += row.at(0);
        return out;
    }

    std::unique_ptr<qxagent::AgentStore> store;
};

TEST_F(PagerQueryTest, ClausesSelectTheRightRows) {
    struct Case {
        const char* clause;
        const char* ids;
    };
    // In log order the entries are a 1, b 2, c 1, a 2, b 4, d 2, so status in (1, 4) gives "acb"
    // and its negation "bad". Keywords are accepted in either case, field names are not.
    const Case cases[] = {
        // The daemon's query for stale operations.
        {"pager.op_log.op like 'xslt.%' and pager.op_log.latest = true and "
         "(pager.op_log.status = 1 or pager.op_log.status = 2)",
         "ad"},
        {"", "abcabd"},
        {"PAGER.OP_LOG.ID = 'a'", "error: unknown field in where clause: PAGER.OP_LOG.ID"},
        {"pager.op_log.id = 'a' AND pager.op_log.latest = TRUE", "a"},
        {"pager.op_log.latest = false", "ab"},
        {"not pager.op_log.latest = true", "ab"},
        {"pager.op_log.status in (1, 4)", "acb"},
        {"pager.op_log.status not in (1, 4)", "bad"},
        {"pager.op_log.status >= 2 and pager.op_log.status <> 4", "bad"},
        {"pager.op_log.op not like 'xslt.%'", "c"},
        {"pager.op_log.op = 'xslt.it''s'", "d"},
        {"((pager.op_log.id = 'c'))", "c"},
        {"pager.op_log.status = -1", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ids, ids(c.clause)) << c.clause;
}

// A search for text that holds a wildcard: with an escape character, the
// "%" or "_" after it (or the character itself) matches only itself.
TEST_F(PagerQueryTest, LikeWithAnEscapeMatchesWildcardsAsText) {
    // All four names fit a bare 'a%b' or 'a_b', so an escaped pattern has to tell them apart. None
    // of SetUp's names starts with "a", which keeps them out of the results.
    add("p", "a%b", 1);
    add("u", "a_b", 1);
    add("x", "aXb", 1);
    add("e", "a!b", 1);
    // In '%!%%' the outer signs are wildcards and the middle one is text, so only p fits. 'A\_B'
    // still finds "a_b" because like ignores case here. The last escape character takes two bytes
    // in UTF-8 but counts as one character.
    struct Case {
        const char* clause;
        const char* ids;
    } cases[] = {
        {"pager.op_log.op like 'a%b'", "puxe"},
        {"pager.op_log.op like 'a_b'", "puxe"},
        {"pager.op_log.op like 'a!%b' escape '!'", "p"},
        {"pager.op_log.op like 'a!_b' escape '!'", "u"},
        {"pager.op_log.op like 'a!!b' escape '!'", "e"},
        {"pager.op_log.op like '%!%%' ESCAPE '!'", "p"},
        {"pager.op_log.op like 'A\\_B' escape '\\'", "u"},
        {"pager.op_log.op not like 'a!_%' escape '!' and pager.op_log.op like 'a%'", "pxe"},
        {"pager.op_log.op like 'a\u00a7_b' escape '\u00a7'", "u"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ids, ids(c.clause)) << c.clause;
    const char* const refused[] = {
        "pager.op_log.op like 'x' escape ''",
        "pager.op_log.op like 'x' escape '!!'",
        "pager.op_log.op like 'x' escape 1",
        "pager.op_log.op like 'x' escape",
        "pager.op_log.op = 'x' escape '!'",
        "pager.op_log.op in ('x') escape '!'",
        "pager.op_log.op like 'x' escape '!' escape '!'",
    };
    // Position 0 means the text starts with "error: "; an accepted clause would give npos, with or
    // without rows.
    for (const char* clause : refused) EXPECT_EQ(0u, ids(clause).find("error: ")) << clause;
}

TEST_F(PagerQueryTest, QuotedTextStaysData) {
    // Inside a literal '' stands for one quote, so each attempt is a single comparison: the first
    // looks for the id x' OR '1'='1. The expected "" means accepted without a match, not refused.
    const char* const attempts[] = {
        "pager.op_log.id = 'x'' OR ''1''=''1'",
        "pager.op_log.id = 'x'' OR 1=1 --'",
        "pager.op_log.id = 'a''); DROP TABLE op_log; --'",
        "pager.op_log.op like '%'' OR pager.op_log.id = ''a'",
    };
    for (const char* clause : attempts) EXPECT_EQ("", ids(clause)) << clause;
    EXPECT_EQ("abcabd", ids(""));
}

TEST_F(PagerQueryTest, AnythingOutsideTheGrammarIsRefused) {
    // The long run of nines is beyond a 64-bit integer, which ends at 9223372036854775807.
    const char* const refused[] = {
        "pager.op_log.id = 'a'; DROP TABLE op_log",
        "pager.op_log.id = 'a' -- comment",
        "1 = 1",
        "pager.op_log.id = pager.op_log.op",
        "pager.op_log.seq = 1",
        "op_log.op_id = 'a'",
        "pager.env.name = 'x'",
        "pager.op_log.id = 'unterminated",
        "pager.op_log.id = 'a' or",
        "(pager.op_log.id = 'a'",
        "pager.op_log.id = 'a')",
        "pager.op_log.status = 1 or 1",
        "pager.op_log.status = true",
        "pager.op_log.latest = 'true'",
        "pager.op_log.status not = 1",
        "pager.op_log.status in ()",
        "pager.op_log.status = 99999999999999999999",
        "pager.op_log.id = 'a' union select 1",
        "pager.op_log.id = \"a\"",
    };
    for (const char* clause : refused) EXPECT_EQ(0u, ids(clause).find("error: ")) << clause;
    EXPECT_EQ("abcabd", ids(""));
}

TEST_F(PagerQueryTest, HostileSizesAreRefusedWithoutExhaustingTheStack) {
    // This is 2,097,152 characters and also nested far too deeply; the message shows that length
    // is checked first.
    std::string deep(2 << 20, '(');
    EXPECT_EQ(0u, ids(deep).find("error: where clause too long"));
    std::string nested = std::string(40, '(') + "pager.op_log.id = 'a'" + std::string(40, ')');
    EXPECT_EQ("error: where clause nested too deeply", ids(nested));
    // Each "not" takes another clause as its operand, so a chain of them nests as parentheses do
    // and meets the same limit.
    std::string nots;
    for (int i = 0; i < 40; ++i) nots += "not ";
    EXPECT_EQ("error: where clause nested too deeply", ids(nots + "pager.op_log.id = 'a'"));
    // These 40,001 values take about 120,000 characters, which is within the length limit, so it
    // is their number that is refused.
    std::string many = "pager.op_log.status in (1";
    for (int i = 0; i < 40000; ++i) many += ", 1";
    EXPECT_EQ("error: too many values in where clause", ids(many + ")"));
}

TEST_F(PagerQueryTest, SelectsColumnsSortsAndLimits) {
    PagerSelect select;
    select.fields = {"pager.op_log.op", "pager.op_log.status"};
    select.where = "pager.op_log.latest = true";
    // The id is a sort key without being selected. It settles the tie between d and a, both with
    // status 2, and descending applies to it too.
    select.sortFields = {"pager.op_log.status", "pager.op_log.id"};
    select.descending = true;
    select.count = 2;
    select.offset = 1;
    PagerRows rows;
    std::string error;
    ASSERT_EQ(0, qxagent::runPagerSelect(store->db(), select, &rows, &error)) << error;
    EXPECT_EQ(select.fields, rows.columns);
    ASSERT_EQ(2u, rows.rows.size());
    // Latest entries by status and id, descending: b 4, d 2, a 2, c 1.
    EXPECT_EQ((std::vector<std::string>{"xslt.it's", "2"}), rows.rows[0]);
    // An entry that names no operation inherits it.
    EXPECT_EQ((std::vector<std::string>{"xslt.backup", "2"}), rows.rows[1]);

    // One select cannot mix fields of two tables. Each step below mends the previous fault before
    // adding its own, so every refusal has a single cause.
    select.fields = {"pager.op_log.id", "pager.env.eid"};
    EXPECT_EQ(-1, qxagent::runPagerSelect(store->db(), select, &rows, &error));
    select.fields = {"pager.op_log.id"};
    select.sortFields = {"pager.op_log.id; DROP TABLE op_log"};
    EXPECT_EQ(-1, qxagent::runPagerSelect(store->db(), select, &rows, &error));
    select.fields.clear();
    select.sortFields.clear();
    EXPECT_EQ(-1, qxagent::runPagerSelect(store->db(), select, &rows, &error));
}

// The environment list's columns: addresses as one text in their given
// order, and the details a node may lack read as empty.
TEST_F(PagerQueryTest, EnvironmentColumnsReadTheNodesDetails) {
    std::string error;
    ASSERT_EQ(0, qxagent::loadFixtureText(
                     *store,
                     "<agent><node eid='00000000-0000-0000-0000-0000000000aa' name='n' status='6'>"
                     "<node eid='00000000-0000-0000-0000-0000000000c1' name='c1' status='7' transition='3'"
                     " os='debian-12' platform='linux' addresses='192.0.2.9 10.0.0.1' veid='101' alert='1'/>"
                     "</node></agent>",
                     &error))
        << error;
    PagerSelect select;
    select.fields = {"pager.env.name",  "pager.env.status",   "pager.env.transition", "pager.env.os",
                     "pager.env.addresses", "pager.env.platform", "pager.env.veid",   "pager.env.alert"};
    select.sortFields = {"pager.env.name"};
    PagerRows rows;
    ASSERT_EQ(0, qxagent::runPagerSelect(store->db(), select, &rows, &error)) << error;
    ASSERT_EQ(2u, rows.rows.size());
    EXPECT_EQ((std::vector<std::string>{"c1", "7", "3", "debian-12", "192.0.2.9 10.0.0.1", "linux", "101", "1"}),
              rows.rows[0]);
    EXPECT_EQ((std::vector<std::string>{"n", "6", "0", "", "", "", "", "0"}), rows.rows[1]);

    // The sort field stays set and rows is reused; its size of 1 shows that a select replaces the
    // two earlier rows.
    select.fields = {"pager.env.name"};
    select.where = "pager.env.addresses like '%10.0.0.1%' and pager.env.alert = 1";
    ASSERT_EQ(0, qxagent::runPagerSelect(store->db(), select, &rows, &error)) << error;
    ASSERT_EQ(1u, rows.rows.size());
    EXPECT_EQ("c1", rows.rows[0][0]);
}

}  // namespace
