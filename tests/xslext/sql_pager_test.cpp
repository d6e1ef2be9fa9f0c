// kp:xchg-sql against the stand-in agent's pager: the select a request tree
// describes, the answer's rows as nested elements, the session the select
// runs under, search texts that stay what the page wrote, and every error
// the function reports; hostile clauses, fields and sort keys reach no SQL.
#include <libxml/parser.h>

#include "agent_family_fixture.h"
#include "sql_pager/pager_answer.h"
#include "sql_pager/sql_pager_functions.h"

namespace {

class SqlPagerTest : public qxcp_test::AgentFamilyTest {
protected:
    // The value of `expression` over the answer $a of kp:xchg-sql($q, auth),
    // $q being the request items.
    Result over(const std::string& items, const std::string& expression, const char* auth = "true()") {
        return run("<xsl:variable name='q'>" + items + "</xsl:variable><xsl:variable name='a' select='kp:xchg-sql($q, " +
                   auth + ")'/><xsl:value-of select=\"" + expression + "\"/>");
    }
    // The names of the answer's rows, each followed by ",".
    Result names(const std::string& items, const char* auth = "true()") {
        return run("<xsl:variable name='q'>" + items +
                   "</xsl:variable><xsl:for-each select='kp:xchg-sql($q, " + auth +
                   ")/pager/row_set/row'><xsl:value-of select='env/name'/>,</xsl:for-each>");
    }
};

const char kNames[] = "<fields><env><name/></env></fields><sort><fields><env><name/></env></fields></sort>";

TEST_F(SqlPagerTest, AnswersTheRowsAsNestedElements) {
    loggedOnAs("admin", "demo-admin");
    const std::string query = std::string("<fields><env><eid/><name/></env></fields>") +
                              "<where>{env/type} = 'ct' and {env/status} = 6</where>" +
                              "<sort><fields><env><name/></env></fields><descending/></sort>";
    struct Case {
        std::string items;
        std::string expression;
        std::string expected;
    } cases[] = {
        {query, "count($a/pager/row_set/row)", "2"},
        {query, "$a/pager/row_set/row[1]/env/name", "ct102"},
        {query, "$a/pager/row_set/row[2]/env/eid", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01"},
        {query, "count($a/pager/row_set/row[1]/env/*)", "2"},
        {query, "$a/pager/row_set/total", "2"},
        // The limit bounds the rows; count says how many came, total how
        // many the clause selects.
        {query + "<limit><count>1</count><offset>1</offset></limit>",
         "concat($a/pager/row_set/row/env/name, ' ', $a/pager/row_set/count, '/', $a/pager/row_set/total)",
         "ct101 1/2"},
        {"<fields><env><name/></env></fields><where>{env/name} = 'nothing'</where>",
         "concat(count($a/pager/row_set/row), $a/pager/row_set/total)", "00"},
    };
    for (const Case& c : cases) {
        Result r = over(c.items, c.expression);
        EXPECT_TRUE(r.ok) << c.expression << ": " << r.errors;
        EXPECT_EQ(c.expected, r.text) << c.items << " " << c.expression;
    }
}

// What the pager shows depends on the session of the request: an
// administrator sees every environment, a container's user its own, and a
// select that carries no session gets nothing.
TEST_F(SqlPagerTest, TheSessionDecidesWhatIsSeen) {
    struct Case {
        const char* user;
        const char* password;
        const char* domain;
        const char* auth;
        bool ok;
        const char* names;
    } cases[] = {
        {"admin", "demo-admin", "", "true()", true, "ct101,ct102,ct103,node1,"},
        {"webmaster", "demo-webmaster", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01", "true()", true, "ct101,"},
        {"jdoe", "demo-jdoe", "", "true()", true, "ct101,ct102,ct103,node1,"},
        {"admin", "demo-admin", "", "false()", false, ""},
        {"", "", "", "true()", false, ""},
    };
    for (const Case& c : cases) {
        loggedOnAs(c.user, c.password, c.domain);
        Result r = names(kNames, c.auth);
        EXPECT_EQ(c.ok, r.ok) << c.user << " " << c.auth << ": " << r.errors;
        EXPECT_EQ(c.names, r.text) << c.user << " " << c.auth;
        if (!c.ok) {
            EXPECT_NE(std::string::npos, r.errors.find("Invalid answer message received")) << r.errors;
        }
    }
}

// The pager's own error comes to the page as part of its answer; rows whose
// columns the answer does not declare cannot be read.
TEST_F(SqlPagerTest, ThePagersErrorAndAnswersWithoutColumns) {
    loggedOnAs("admin", "demo-admin");
    std::string error;
    ASSERT_EQ(0, agent.faults.add("once answer_error pager/select 404 no such page", &error)) << error;
    Result failed = over(kNames, "concat(count($a/pager/*), ':', $a/pager/error/code, ':', $a/pager/error/message)");
    EXPECT_TRUE(failed.ok) << failed.errors;
    EXPECT_EQ("1:404:no such page", failed.text);

    ASSERT_EQ(0, agent.faults.add("once strip pager/select pager/row_set/param", &error)) << error;
    Result columnless = names(kNames);
    EXPECT_FALSE(columnless.ok);
    EXPECT_EQ("", columnless.text);
    EXPECT_NE(std::string::npos, columnless.errors.find("Can't parse params")) << columnless.errors;
    EXPECT_NE(std::string::npos, columnless.errors.find("Invalid answer message received")) << columnless.errors;

    // The faults fired once: the next select is answered as ever.
    EXPECT_EQ("ct101,ct102,ct103,node1,", names(kNames).text);
}

// Quoted text of a clause is the page's: braces in it are no placeholders,
// and a name with quotes, braces and an ampersand comes back as it is.
TEST_F(SqlPagerTest, SearchTextsStayAsWritten) {
    qxagent::NodeRecord node;
    node.eid = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c09";
    node.parent = agent_test::kNode;
    node.name = "AT&T {env/name} it's";
    node.type = "ct";
    ASSERT_EQ(0, agent.store->addNode(node));
    loggedOnAs("admin", "demo-admin");
    Result r = names("<fields><env><name/></env></fields><where>{env/name} = 'AT&amp;T {env/name} it''s'</where>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("AT&T {env/name} it's,", r.text);
    r = names("<fields><env><name/></env></fields><where>{env/name} like '%{%' or {env/name} = '}'</where>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("AT&T {env/name} it's,", r.text);

    std::string out;
    EXPECT_TRUE(rewrite_pager_placeholders("{a/b/c} = 'x''{y}' or {d}='}'", out));
    EXPECT_EQ("pager.a.b.c = 'x''{y}' or pager.d='}'", out);
}

TEST_F(SqlPagerTest, RequestsThatCannotBeBuiltFailTheTransformation) {
    loggedOnAs("admin", "demo-admin");
    const std::string fields = "<fields><env><name/></env></fields>";
    struct Case {
        std::string items;
        const char* reported;
    } cases[] = {
        {fields + "<where>{env/{name}} = 1</where>", "xchg-sql() : Syntax error in 'where' clause"},
        {fields + "<where>pager.env.name} = 1</where>", "xchg-sql() : Syntax error in 'where' clause"},
        {fields + "<where>{} = 1</where>", "xchg-sql() : Syntax error in 'where' clause"},
        {fields + "<where>{env/name = 1</where>", "xchg-sql() : Syntax error in 'where' clause"},
        {fields + "<order/>", "xchg-sql() : Invalid request"},
        // Two filters would leave the agent one of them, or both: the
        // request is refused instead.
        {fields + "<where>{env/status} = 6</where><where>{env/name} = 'ct101'</where>", "xchg-sql() : Invalid request"},
        {fields + "<where/>", "xchg-sql() : Can't parse input parameters"},
        {fields + "<count/>", "xchg-sql() : Can't assembly message"},
    };
    for (const Case& c : cases) {
        Result r = names(c.items);
        EXPECT_FALSE(r.ok) << c.items;
        EXPECT_NE(std::string::npos, r.errors.find(c.reported)) << c.items << ": " << r.errors;
    }
    // No answer: the exchange fails.
    std::string error;
    ASSERT_EQ(0, agent.faults.add("once drop pager/select", &error)) << error;
    Result dropped = names(fields);
    EXPECT_EQ("", dropped.text);
    EXPECT_NE(std::string::npos, dropped.errors.find("Failed to xchg message")) << dropped.errors;
    expectFailures({
        {"kp:xchg-sql('fields')", "xchg-sql() : invalid arg expecting a nodeset or RTF"},
        {"kp:xchg-sql()", "invalid number of args 0"},
        {"kp:xchg-sql(/, true(), 1)", "invalid number of args 3"},
    });
}

// Clauses, fields and sort keys that try to reach SQL are refused by the
// agent, which the page sees as an answer that is no pager answer; the
// agent's data is all still there.
TEST_F(SqlPagerTest, HostileSelectsAreRefusedAndChangeNothing) {
    loggedOnAs("admin", "demo-admin");
    const size_t before = environments();
    ASSERT_EQ(4u, before);
    const std::string fields = "<fields><env><name/></env></fields>";
    const std::string hostile[] = {
        fields + "<where>{env/name} = 'x'; DELETE FROM nodes</where>",
        fields + "<where>{env/name} = 'x' -- and more</where>",
        fields + "<where>{env/name} = 'x' /* comment */</where>",
        fields + "<where>{env/name} = 'x' or 1 = 1</where>",
        fields + "<where>{env/password} = 'x'</where>",
        fields + "<where>{op_log/id} = 'x'</where>",
        fields + "<where>{env/name} = (SELECT name FROM users)</where>",
        "<fields><env><name/></env><op_log><id/></op_log></fields>",
        "<fields><env><name/><x-name/></env></fields>",
        fields + "<sort><fields><env><name/><name_x/></env></fields></sort>",
        "<fields><nodes><name/></nodes></fields>",
    };
    for (const std::string& items : hostile) {
        Result r = names(items);
        EXPECT_FALSE(r.ok) << items;
        EXPECT_NE(std::string::npos, r.errors.find("Invalid answer message received")) << items << ": " << r.errors;
    }
    EXPECT_EQ(before, environments());
}

// Answers the stand-in never gives, read the way the function reads them.
TEST(PagerAnswerTest, ReadsRowSetsAsTheColumnsDeclareThem) {
    struct Case {
        const char* pager;
        const char* expected;  // the answer serialised, "" when it does not read
    } cases[] = {
        {"<pager/>", "<pager/>"},
        {"<pager><total>3</total><row_set><param><name>pager.env.eid</name></param>"
         "<param><param><name>pager.env.name</name></param></param><note>n</note>"
         "<row><param><value>ZTE=</value></param><param><value>Y3Qx</value></param><param><value>eA==</value></param></row>"
         "<row><param><param/></param><param/><param><value>YQ==</value><value>Yg==</value></param></row>"
         "</row_set></pager>",
         "<pager><total>3</total><row_set><note>n</note>"
         "<row><env><eid>e1</eid><name>ct1</name></env></row>"
         "<row><env><eid/><name>a</name><name>b</name></env></row></row_set></pager>"},
        {"<pager><row_set><row/></row_set></pager>", ""},
        {"<pager><row_set><param><name>pager.</name></param></row_set></pager>", ""},
        {"<pager><row_set><param/></row_set></pager>", ""},
    };
    for (const Case& c : cases) {
        XmlDocOwner in(xmlReadMemory(c.pager, static_cast<int>(strlen(c.pager)), nullptr, nullptr, 0));
        ASSERT_TRUE(in) << c.pager;
        std::string error;
        XmlDocOwner out = read_pager_answer(xmlDocGetRootElement(in.get()), &error);
        std::string text;
        if (out) {
            xmlBufferPtr buffer = xmlBufferCreate();
            xmlNodeDump(buffer, out.get(), xmlDocGetRootElement(out.get()), 0, 0);
            text = reinterpret_cast<const char*>(xmlBufferContent(buffer));
            xmlBufferFree(buffer);
        } else {
            EXPECT_EQ("Can't parse params", error) << c.pager;
        }
        EXPECT_EQ(c.expected, text) << c.pager;
    }
}

}  // namespace
