// The container state functions and the parameter "sveip" inside the web
// request operator, over an environment cache that the stand-in agent's
// writer made.
#include <stdlib.h>
#include <sys/stat.h>

#include "env_cache.h"
#include "env_cache_writer.h"
#include "fixture.h"
#include "webcp_test_support.h"

namespace {

using namespace webcp_test;

const char kUnknown[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7cee";

// This text ends inside an open body element that kTail closes, so the two only work as a pair
// around a test's markup. sveip is declared without a default, so it prints as empty unless the
// operator passes a value.
const char kHead[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" QXCP_XSL_NAMESPACE
    "' xmlns:http='" QXCP_XSL_NAMESPACE "/http' exclude-result-prefixes='kp http'>"
    "<xsl:output method='html' omit-xml-declaration='yes'/><xsl:param name='sveip'/><xsl:template match='/'>"
    "<http:header><name>status</name><value>200 OK</value></http:header><html><body>";
const char kTail[] = "</body></html></xsl:template></xsl:stylesheet>";

// The suite makes its cache under a root of its own before any test
// attaches.
class EnvironmentFunctionsTest : public WebCPTest {
protected:
    static void SetUpTestSuite() {
        root = new qxcp_test::TempDir();
        setenv("QXCP_ROOT", root->path().c_str(), 1);
        // mkdir makes one level at a time, so parents are listed before their children.
        for (const char* sub : {"/var", "/var/lib", "/var/lib/qxagent"}) ::mkdir((root->path() + sub).c_str(), 0755);
        // The container's state and transition differ (6 and 2), so a mix-up of the two shows. Its
        // second address is there to prove that sveip takes only the first.
        const std::string fixture =
            std::string("<agent><node eid='") + agent_test::kNode + "' name='node1' status='6' addresses='192.0.2.10'>" +
            "<node eid='" + agent_test::kContainer +
            "' name='ct101' status='6' transition='2' addresses='192.0.2.101 127.0.0.101'/></node></agent>";
        std::string error;
        std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(":memory:", &error);
        ASSERT_TRUE(store) << error;
        ASSERT_EQ(0, qxagent::loadFixtureText(*store, fixture, &error)) << error;
        ASSERT_EQ(0, qxagent::writeEnvCache(*store, root->file("var/lib/qxagent/qxagent.cache"), &error)) << error;
        // attach() is given no path, so QXCP_ROOT must still name the temporary root here and the
        // cache file must already be written.
        ASSERT_EQ(0, QXCPEnvCache::attach());
        unsetenv("QXCP_ROOT");
    }
    static void TearDownTestSuite() {
        // The cache is let go before the directory that holds its file.
        QXCPEnvCache::detach();
        delete root;
        root = nullptr;
    }

    // The page screens/x.xsl with `body`, answered for a session of
    // `login` whose private values name `eid` (none when empty).
    Response page(const std::string& body, const std::string& eid = std::string()) {
        ::mkdir((dir.path() + "/screens").c_str(), 0755);
        // The stylesheet root is this test's own folder, so the error page has to be copied into
        // it too.
        dir.write("http500.xsl", qxcp_test::read_file(std::string(kFixtureDir) + "/http500.xsl"));
        dir.write("screens/x.xsl", kHead + body + kTail);
        configure(kXslSection, dir.path());
        const std::string qxcp = "<qxcp><login>web</login>" + (eid.empty() ? "" : "<eid>" + eid + "</eid>") +
                                 "<active_tz>UTC</active_tz></qxcp>";
        Packet p;
        // Without a root of its own in the packet, the folder configured above applies.
        p.xslRoot.clear();
        p.uri("/cp/x");
        p.cookies = {{"qxcpSession", agent.login("admin", "s3cret-admin",
                                                 "<item><name>auth-type</name><value>0</value></item>"
                                                 "<item><name>qxcp</name><value>" +
                                                     QXL::Base64::encode(qxcp) + "</value></item>")}};
        std::vector<Response> rs = answer(p);
        EXPECT_EQ(1u, rs.size()) << log.text();
        return rs.empty() ? Response() : rs[0];
    }

    // Static because the suite setup fills it before any test object exists.
    static qxcp_test::TempDir* root;
};

qxcp_test::TempDir* EnvironmentFunctionsTest::root = nullptr;

TEST_F(EnvironmentFunctionsTest, StateOfTheSessionsContainer) {
    // The order of the paragraphs matters. The setters return nothing to count, hence 0, but
    // change what later calls on the page see: without an argument they give 9/4, with one the
    // cache's 6/2 again.
    const Response r = page(
        "<p id='state'><xsl:value-of select='kp:envstate()'/></p>"
        "<p id='transition'><xsl:value-of select='kp:envtransition()'/></p>"
        "<p id='set'><xsl:value-of select=\"count(kp:envsetstate('9')) + count(kp:envsettransition('4'))\"/></p>"
        "<p id='kept'><xsl:value-of select=\"concat(kp:envstate(), '/', kp:envtransition())\"/></p>"
        // Any argument refreshes from the cache, false() included.
        "<p id='refreshed'><xsl:value-of select=\"concat(kp:envstate(false()), '/', kp:envtransition(0))\"/></p>",
        agent_test::kContainer);
    EXPECT_EQ(200, r.code) << log.text();
    // The stylesheet's single quotes come back as double quotes in the serialized HTML.
    for (const char* part : {"<p id=\"state\">6</p>", "<p id=\"transition\">2</p>", "<p id=\"set\">0</p>",
                             "<p id=\"kept\">9/4</p>", "<p id=\"refreshed\">6/2</p>"})
        EXPECT_TRUE(r.bodyHas(part)) << part << " in " << r.body;

    // A session of no container has no state.
    const Response node = page("<p id='state'><xsl:value-of select=\"concat('[', kp:envstate(true()), ']')\"/></p>");
    EXPECT_TRUE(node.bodyHas("<p id=\"state\">[]</p>")) << node.body;
}

TEST_F(EnvironmentFunctionsTest, SveipIsTheFirstAddressOfThePanelsEnvironment) {
    const struct {
        const char* what;
        const char* panelEnvironment;  // "" : the hardware node
        const char* sveip;
    } cases[] = {
        {"the container's panel", agent_test::kContainer, "192.0.2.101"},
        {"the node's panel", "", "192.0.2.10"},
        {"an environment the cache does not hold", kUnknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The setting is changed before page() logs on and sends the request. The session names no
        // container here, so the address can only follow the setting.
        ASSERT_EQ(0, agent.store->setSetting("panel_environment", c.panelEnvironment));
        const Response r = page("<p id='sveip'><xsl:value-of select=\"concat('[', $sveip, ']')\"/></p>");
        EXPECT_TRUE(r.bodyHas(std::string("<p id=\"sveip\">[") + c.sveip + "]</p>")) << r.body << log.text();
    }
}

}  // namespace
