// Pages of the web request operator that ask where they run, through the
// request's web session, and pages that turn their user away with
// kp:noauth-redirect (the access-denied screen).
#include <stdlib.h>
#include <sys/stat.h>

#include "env_cache.h"
#include "sdk/env_record.h"
#include "qxl/env_cache.h"
#include "qxl/root_path.h"
#include "support/node_cache_root.h"
#include "webcp_test_support.h"
#include "xslt/xslt_run.h"

namespace {

using namespace webcp_test;

// Listing "kp" as an extension prefix makes its elements run as instructions instead of being
// copied to the output. Excluding the prefixes keeps their namespace declarations out of the HTML
// that the tests search as text.
const char kHead[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"
    " xmlns:kp='" QXCP_XSL_NAMESPACE "' xmlns:units='" QXCP_XSL_NAMESPACE_UNITS
    "' xmlns:http='http://qxcp.local/xsl/cp/http' extension-element-prefixes='kp'"
    " exclude-result-prefixes='kp units http'><xsl:output method='html' omit-xml-declaration='yes'/>";
const char kTail[] = "</xsl:stylesheet>";

// An output page whose body is `body`, answered 200 unless told otherwise.
std::string screen(const std::string& body, const std::string& status = "200 OK") {
    // The body is inserted as stylesheet source, so it may contain instructions as well as plain
    // markup. The status travels as an http:header element written ahead of the page.
    return std::string(kHead) + "<xsl:template match='/'><http:header><name>status</name><value>" + status +
           "</value></http:header><html><body>" + body + "</body></html></xsl:template>" + kTail;
}

// The environment cache is attached once for the suite, while stylesheets and configuration are
// set up again for each test.
class CurrentEnvironmentPagesTest : public WebCPTest {
protected:
    // The suite's environment cache lives under a root of its own.
    static void SetUpTestSuite() {
        s_root = qxcp_test::makeNodeCacheRoot(agent_test::kNode, agent_test::kContainer);
        ASSERT_FALSE(s_root.empty());
        // The variable is set only around attach(), which has to find the prepared root through
        // it. It is removed at once so that the tests themselves do not run with it.
        setenv("QXCP_ROOT", s_root.c_str(), 1);
        ASSERT_EQ(0, QXCPEnvCache::attach());
        unsetenv("QXCP_ROOT");
    }
    static void TearDownTestSuite() {
        // Detached first, because the directory removed next is the root that holds the cache.
        QXCPEnvCache::detach();
        ASSERT_EQ(system(("rm -rf '" + s_root + "'").c_str()), 0);
    }

    // Lays out a stylesheet root for one test: input stylesheets go to "req" and output pages to
    // "screens". The error and login pages are copied from the fixtures, and configure() is called
    // once these files are in place.
    void SetUp() override {
        for (const char* sub : {"/req", "/screens"}) ::mkdir((dir.path() + sub).c_str(), 0755);
        for (const char* name : {"http404.xsl", "http500.xsl", "login.xsl"})
            dir.write(name, qxcp_test::read_file(std::string(kFixtureDir) + "/" + name));
        // The screen has its own text and the status 403, so a test can recognize it by code and
        // by body.
        dir.write("screens/access-denied.xsl", screen("<p id='denied'>denied</p>", "403 Forbidden"));
        configure(kXslSection, dir.path());
    }

    // A session of "admin" whose private values are `values` (XML).
    std::string sessionWith(const std::string& values) {
        // The private values form an XML document of their own. It is Base64-encoded to travel as
        // the plain text of one item, and without that its tags would become part of the
        // surrounding list. The returned string serves as the session cookie's value.
        return agent.login("admin", "s3cret-admin",
                           "<item><name>auth-type</name><value>0</value></item>"
                           "<item><name>qxcp</name><value>" +
                               QXL::Base64::encode("<qxcp><login>admin</login>" + values + "</qxcp>") +
                               "</value></item>");
    }
    // The one answer to the page at `uri` for that session.
    Response page(const std::string& uri, const std::string& session) {
        Packet p;
        p.xslRoot.clear();
        p.uri(uri);
        p.cookies = {{"qxcpSession", session}};
        std::vector<Response> rs = answer(p);
        EXPECT_EQ(1u, rs.size()) << uri << "\n" << log.text();
        // With no answer an empty Response is returned, so the caller's checks fail normally
        // instead of reading past the end of an empty vector.
        return rs.empty() ? Response() : rs[0];
    }

    static std::string s_root;
};

std::string CurrentEnvironmentPagesTest::s_root;

// One page prints each value in its own paragraph, and only the session changes between rows. The
// name "ENV.core.vt" gives the text "null" because names are case-sensitive, while a known name
// without a value gives an empty string. The parent comes from the environment cache: an unknown
// container still shows its own id from the session, but its parent is empty.
TEST_F(CurrentEnvironmentPagesTest, ThePageReadsWhereTheSessionWorks) {
    dir.write("screens/here.xsl",
              screen("<p id='ve'><xsl:value-of select='kp:ve-eid()'/></p>"
                     "<p id='hn'><xsl:value-of select='kp:hn-eid()'/></p>"
                     "<p id='dn'><xsl:value-of select='units:current-dn()'/></p>"
                     "<p id='ctx-ve'><xsl:value-of select=\"kp:context-object-id('env.core.vt')\"/></p>"
                     "<p id='ctx-hn'><xsl:value-of select=\"kp:context-object-id('hn.vmware.vt')\"/></p>"
                     "<p id='ctx-unit'><xsl:value-of select=\"kp:context-object-id('unit.farm')\"/></p>"
                     "<p id='ctx-case'><xsl:value-of select=\"kp:context-object-id('ENV.core.vt')\"/></p>"
                     "<p id='parent'><xsl:value-of select='kp:ve-parent()'/></p>"));
    const std::string node = agent_test::kNode, container = agent_test::kContainer;
    const struct {
        const char* what;
        std::string values;  // the session's private values
        std::vector<std::string> shown;
    } cases[] = {
        {"a container of a node in a unit",
         "<eid>" + container + "</eid><hn-eid>" + node + "</hn-eid><farmdir-parent-dn>ou=R&amp;D,dc=example"
         "</farmdir-parent-dn>",
         {"<p id=\"ve\">" + container + "</p>", "<p id=\"hn\">" + node + "</p>",
          "<p id=\"dn\">ou=R&amp;D,dc=example</p>", "<p id=\"ctx-ve\">" + container + "</p>",
          "<p id=\"ctx-hn\">" + node + "</p>", "<p id=\"ctx-unit\">ou=R&amp;D,dc=example</p>",
          "<p id=\"ctx-case\">null</p>", "<p id=\"parent\">" + node + "</p>"}},
        {"nothing chosen",
         "",
         {"<p id=\"ve\"></p>", "<p id=\"hn\"></p>", "<p id=\"dn\"></p>", "<p id=\"ctx-ve\"></p>",
          "<p id=\"ctx-unit\"></p>", "<p id=\"parent\"></p>"}},
        {"a container the environment cache does not know",
         "<eid>99999999-9999-4999-8999-999999999999</eid>",
         {"<p id=\"ve\">99999999-9999-4999-8999-999999999999</p>", "<p id=\"parent\"></p>"}},
    };
    for (const auto& c : cases) {
        Response r = page("/cp/here", sessionWith(c.values));
        EXPECT_EQ(200, r.code) << c.what << "\n" << log.text();
        // The values are compared as they stand in the HTML, so the "&" in the unit's name is
        // expected to be escaped again as "&amp;" after having been decoded from the session.
        for (const std::string& text : c.shown) EXPECT_TRUE(r.bodyHas(text)) << c.what << ": " << text << "\n" << r.body;
    }
}

// The select is taken as an XPath boolean: a non-empty node set such as "/http_request/env" counts
// as true. A select that cannot be evaluated also denies, so an error never lets the page through.
// In the last row the comparison would be false for this session, which has no unit; the 403 comes
// from the unknown prefix. To use such a function, store its value in a variable first, as the
// rows with "ve" do.
TEST_F(CurrentEnvironmentPagesTest, NoAuthRedirectEndsThePageWithTheAccessDeniedScreen) {
    dir.write("screens/guarded.xsl", screen("<p id='page'>guarded</p>"));
    const std::string container = agent_test::kContainer;
    const struct {
        const char* what;
        std::string templateBody;  // of the input stylesheet, before its result
        bool denied;
    } cases[] = {
        {"a select that holds", "<kp:noauth-redirect select='true()'/>", true},
        {"a select that does not", "<kp:noauth-redirect select='false()'/>", false},
        {"over the request", "<kp:noauth-redirect select='/http_request/env'/>", true},
        {"a session value through a variable, the session's own container",
         "<xsl:variable name='ve' select='kp:ve-eid()'/><kp:noauth-redirect select=\"$ve != '" + container + "'\"/>",
         false},
        {"a session value through a variable, another container",
         "<xsl:variable name='ve' select='kp:ve-eid()'/><kp:noauth-redirect select=\"$ve = '" + container + "'\"/>",
         true},
        {"a select that fails to evaluate", "<kp:noauth-redirect select='$undefined'/>", true},
        // Namespaces of the stylesheet are not in scope of the select.
        {"a select naming a prefix", "<kp:noauth-redirect select=\"units:current-dn() = 'x'\"/>", true},
    };
    // One session serves all rows. It works in the container that the two variable rows compare
    // against, which is why "!=" lets the page through and "=" denies it.
    const std::string session = sessionWith("<eid>" + container + "</eid>");
    for (const auto& c : cases) {
        // The same file is rewritten for each row, so the expected answers alternate only if the
        // operator picks up the changed stylesheet on the next request.
        dir.write("req/guarded.xsl", std::string(kHead) + "<xsl:template match='/'>" + c.templateBody +
                                         "<page/></xsl:template>" + kTail);
        Response r = page("/cp/guarded", session);
        if (c.denied) {
            EXPECT_EQ(403, r.code) << c.what << "\n" << log.text();
            EXPECT_TRUE(r.bodyHas("<p id=\"denied\">denied</p>")) << c.what << ": " << r.body;
        } else {
            EXPECT_EQ(200, r.code) << c.what << "\n" << log.text();
            EXPECT_TRUE(r.bodyHas("<p id=\"page\">guarded</p>")) << c.what << ": " << r.body;
        }
    }
}

// A missing select is treated differently from one that fails to evaluate: it is an error in the
// stylesheet, so the answer is 500 and not the access-denied screen.
TEST_F(CurrentEnvironmentPagesTest, ANoAuthRedirectWithoutSelectFailsThePage) {
    dir.write("screens/guarded.xsl", screen("<p id='page'>guarded</p>"));
    dir.write("req/guarded.xsl", std::string(kHead) + "<xsl:template match='/'><kp:noauth-redirect/><page/>"
                                                      "</xsl:template>" + kTail);
    // Created before the request so that it is in place when the stylesheet is compiled. The
    // message about the missing attribute is looked for here and not in the main log.
    qxcp_test::GenericErrors errors;
    // The packet is filled in by hand because page() insists on exactly one response, and this
    // request produces two.
    Packet p;
    p.xslRoot.clear();
    p.uri("/cp/guarded");
    p.cookies = {{"qxcpSession", sessionWith("")}};
    // The failed input step answers its error page, and the page as a whole
    // another.
    std::vector<Response> rs = answer(p);
    ASSERT_EQ(2u, rs.size()) << log.text();
    for (const Response& r : rs) {
        EXPECT_EQ(500, r.code) << log.text();
        // Neither of the two error pages may contain the text of the guarded page.
        EXPECT_FALSE(r.bodyHas("guarded")) << r.body;
    }
    EXPECT_NE(errors.text.find("xslNoAuthRedirectElemPreComp: select attribute not defined"), std::string::npos)
        << errors.text;
}

}  // namespace
