// pager-get-rows against the stand-in agent's pager: the page's own select
// mapped onto its columns, count and total, cells that stay text, the
// session the page's request names, and every error the function reports;
// hostile selects reach no SQL.
#include "agent_family_fixture.h"
#include "protocol/base64.h"

namespace {

class PagerRowsTest : public qxcp_test::AgentFamilyTest {
protected:
    void SetUp() override {
        AgentFamilyTest::SetUp();
        ticket = loggedOnAs("admin", "demo-admin");
    }

    // A pager select of the page, with the session `session`.
    static std::string select(const std::string& fields, const std::string& where, const std::string& session,
                              const std::string& more = "") {
        return "<packet type='2'><target>pager</target><session>" + session + "</session><data><pager><select>" +
               fields + "<where>" + QXL::Base64::encode(where) + "</where>" + more + "</select></pager></data></packet>";
    }
    std::string select(const std::string& where, const std::string& more = "") const {
        return select("<field>pager.env.status</field><field>pager.env.name</field>", where, ticket,
                      "<sort><field>pager.env.name</field></sort>" + more);
    }

    // `expression` over $r, the rows of the request and the columns.
    Result rows(const std::string& request, const std::string& columns, const std::string& expression) {
        return run("<xsl:variable name='rq'>" + request + "</xsl:variable><xsl:variable name='c'>" + columns +
                       "</xsl:variable><xsl:variable name='r' select='b:pager-get-rows($rq, $c)'/>"
                       "<xsl:value-of select=\"" + expression + "\"/>",
                   kNamespaces);
    }
    // Each row's cells joined by " ", rows ended by ";".
    Result table(const std::string& request, const std::string& columns) {
        return run("<xsl:variable name='rq'>" + request + "</xsl:variable><xsl:variable name='c'>" + columns +
                       "</xsl:variable><xsl:for-each select='b:pager-get-rows($rq, $c)/ui:browse-rows/ui:row'>"
                       "<xsl:for-each select='*'><xsl:value-of select='.'/>|</xsl:for-each>;</xsl:for-each>",
                   kNamespaces);
    }

    static constexpr const char* kNamespaces =
        "xmlns:b='" QXCP_XSL_NAMESPACE_BROWSE "' xmlns:ui='" QXCP_XSL_NAMESPACE "/ui'";
    static constexpr const char* kColumns = "<col id='name' qxa-id='env.name'/><col id='state' qxa-id='env.status'/>";
    std::string ticket;
};

TEST_F(PagerRowsTest, MapsTheAnswerOntoThePagesColumns) {
    const std::string containers = select("pager.env.type = 'ct'");
    struct Case {
        std::string request;
        std::string columns;
        std::string expected;
    } cases[] = {
        // The answer declares status, then name.
        {containers, kColumns, "ct101|6|;ct102|6|;ct103|7|;"},
        {containers,
         "<col id='none' qxa-id='env.nothing'/><col qxa-id='env.name'/><col id='nokey'/><col id='state' qxa-id='env.status'/>",
         "||6|;||6|;||7|;"},
        // One wanted column whose match lies past the number of wanted
        // columns still gets its cell.
        {containers, "<col id='name' qxa-id='env.name'/>", "ct101|;ct102|;ct103|;"},
        {select("pager.env.name = 'nobody'"), kColumns, ""},
    };
    for (const Case& c : cases) {
        Result r = table(c.request, c.columns);
        EXPECT_TRUE(r.ok) << c.columns << ": " << r.errors;
        EXPECT_EQ(c.expected, r.text) << c.columns;
    }
    const std::string limited = select("pager.env.type = 'ct'", "<limit><count>2</count></limit>");
    struct Attributes {
        std::string request;
        std::string expected;
    } attributes[] = {
        {containers, "3/3 2 name,state"},
        {limited, "2/3 2 name,state"},
        // Without rows there is nothing to count.
        {select("pager.env.name = 'nobody'"), "/ 0 ,"},
    };
    for (const Attributes& a : attributes) {
        Result r = rows(a.request, kColumns,
                        "concat($r/ui:browse-rows/@count, '/', $r/ui:browse-rows/@total, ' ', "
                        "count($r/ui:browse-rows/@*), ' ', name($r/ui:browse-rows/ui:row[1]/*[1]), ',', "
                        "name($r/ui:browse-rows/ui:row[1]/*[2]))");
        EXPECT_TRUE(r.ok) << r.errors;
        EXPECT_EQ(a.expected, r.text) << a.request;
    }
}

// The pager shows environments to the session the page's request names.
TEST_F(PagerRowsTest, TheRequestsSessionDecidesWhatIsSeen) {
    const std::string webmaster = login("webmaster", "demo-webmaster", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01");
    const std::string fields = "<field>pager.env.status</field><field>pager.env.name</field>";
    Result r = table(select(fields, "", webmaster), kColumns);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("ct101|6|;", r.text);
    r = table(select(fields, "", ""), kColumns);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::string::npos, r.errors.find("Empty response from pager")) << r.errors;
}

// A cell is text: an ampersand, a quote or a brace is what it shows, never
// the start of a reference or of markup.
TEST_F(PagerRowsTest, CellsAreText) {
    const char* const names[] = {"AT&T {x} it's", "a &amp; b", "<b>x</b> &#65;", "&"};
    int n = 0;
    for (const char* name : names) {
        qxagent::NodeRecord node;
        node.eid = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c1" + std::to_string(n++);
        node.parent = agent_test::kNode;
        node.name = name;
        node.type = "vm";
        ASSERT_EQ(0, agent.store->addNode(node));
    }
    Result r = table(select("pager.env.type = 'vm'"), "<col id='name' qxa-id='env.name'/>");
    EXPECT_TRUE(r.ok) << r.errors;
    // By name, letters in either case alike.
    EXPECT_EQ("&|;<b>x</b> &#65;|;a &amp; b|;AT&T {x} it's|;", r.text);
    r = table(select("pager.env.name = 'AT&T {x} it''s'"), "<col id='name' qxa-id='env.name'/>");
    EXPECT_EQ("AT&T {x} it's|;", r.text) << r.errors;
}

// The pager's own error is the page's to show: the error document. Rows
// whose columns the answer does not declare fail the call, and so does an
// answer without its row set, which is no answer of "no rows".
TEST_F(PagerRowsTest, ThePagersErrorAndAnswersWithoutColumnsOrRowSet) {
    const std::string containers = select("pager.env.type = 'ct'");
    std::string error;
    ASSERT_EQ(0, agent.faults.add("once answer_error pager/select 404 no such page", &error)) << error;
    Result failed = rows(containers, kColumns,
                         "concat(name($r/*), ':', $r/error/code, ':', $r/error/message, ':', count($r//ui:row))");
    EXPECT_TRUE(failed.ok) << failed.errors;
    EXPECT_EQ("error:404:no such page:0", failed.text);

    ASSERT_EQ(0, agent.faults.add("once strip pager/select pager/row_set/param", &error)) << error;
    Result columnless = table(containers, kColumns);
    EXPECT_FALSE(columnless.ok);
    EXPECT_EQ("", columnless.text);
    EXPECT_NE(std::string::npos, columnless.errors.find("Wrong columns in pager response")) << columnless.errors;

    ASSERT_EQ(0, agent.faults.add("once strip pager/select pager/row_set", &error)) << error;
    Result rowless = rows(containers, kColumns, "count($r/ui:browse-rows)");
    EXPECT_FALSE(rowless.ok);
    EXPECT_NE(std::string::npos, rowless.errors.find("Pager response without row_set")) << rowless.errors;

    // The faults fired once: the next select is answered as ever.
    EXPECT_EQ("ct101|6|;ct102|6|;ct103|7|;", table(containers, kColumns).text);
}

TEST_F(PagerRowsTest, ErrorsAreReportedWithTheirText) {
    const std::string containers = select("pager.env.type = 'ct'");
    struct Case {
        std::string request;
        std::string columns;
        const char* reported;
    } cases[] = {
        {containers, "<col id='a b' qxa-id='env.name'/>", "Invalid columns argument"},
        // The agent refuses what would reach SQL: its error answer is no
        // pager answer.
        {select("pager.env.name = 'x'; DELETE FROM nodes"), kColumns, "Empty response from pager"},
        {select("pager.env.name = 'x' -- more"), kColumns, "Empty response from pager"},
        {select("pager.env.name = 'x' /* more */"), kColumns, "Empty response from pager"},
        {select("pager.env.password = 'x'"), kColumns, "Empty response from pager"},
        {select("pager.op_log.id = 'x'"), kColumns, "Empty response from pager"},
        {select("<field>pager.env.name</field><field>pager.op_log.id</field>", "", ticket), kColumns,
         "Empty response from pager"},
        {select("<field>pager.env.name; DROP TABLE nodes</field>", "", ticket), kColumns, "Empty response from pager"},
        {select("<field>pager.env.name</field>", "", ticket, "<sort><field>pager.env.name DESC, 1</field></sort>"),
         kColumns, "Empty response from pager"},
    };
    const size_t before = environments();
    for (const Case& c : cases) {
        Result r = table(c.request, c.columns);
        EXPECT_FALSE(r.ok) << c.request;
        EXPECT_NE(std::string::npos, r.errors.find(c.reported)) << c.request << ": " << r.errors;
    }
    EXPECT_EQ(before, environments());
    // No answer: the exchange fails.
    std::string error;
    ASSERT_EQ(0, agent.faults.add("once drop pager/select", &error)) << error;
    Result dropped = table(containers, kColumns);
    EXPECT_FALSE(dropped.ok);
    EXPECT_NE(std::string::npos, dropped.errors.find("Failed to xchg message")) << dropped.errors;
    struct Call {
        const char* call;
        const char* reported;
    } calls[] = {
        {"b:pager-get-rows($rq)", "invalid number of args 1"},
        {"b:pager-get-rows($rq, 'col')", "invalid arg expecting a nodeset or RTF"},
        // No message to send.
        {"b:pager-get-rows(/.., $rq)", "Failed to xchg message"},
    };
    for (const Call& c : calls) {
        Result r = run("<xsl:variable name='rq'>" + containers + "</xsl:variable><xsl:value-of select=\"" + c.call + "\"/>",
                       kNamespaces);
        EXPECT_FALSE(r.ok) << c.call;
        EXPECT_NE(std::string::npos, r.errors.find(c.reported)) << c.call << ": " << r.errors;
    }
}

}  // namespace
