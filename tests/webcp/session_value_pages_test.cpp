// Pages of the web request operator that keep values in the web session:
// what one request stores is read by the next request of the same ticket,
// and a page opens sessions for the other panels that later requests use.
#include <sys/stat.h>

#include "webcp_test_support.h"

namespace {

using namespace webcp_test;

// Stylesheets written into a temporary directory serve as pages, and the tests judge the sessions
// by what those pages print. SetUp() prepares the directories, the agent's user and the
// configuration; a test then writes its pages with screen(), asks for them through page() and
// picks single results out of the answer with shown(). Values pass from one request to the next
// through the session named by the ticket, so a storing page has to be asked for before the page
// that reads.
const char kHead[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"
    " xmlns:kp='" QXCP_XSL_NAMESPACE "' xmlns:http='http://qxcp.local/xsl/cp/http'"
    " exclude-result-prefixes='kp http'><xsl:output method='html' omit-xml-declaration='yes'/>";

// An output page answered 200 whose body is `body`.
std::string screen(const std::string& body) {
    return std::string(kHead) +
           "<xsl:template match='/'><http:header><name>status</name><value>200 OK</value></http:header>"
           "<html><body>" +
           body + "</body></html></xsl:template></xsl:stylesheet>";
}

// The text of the body's element <p id='id'>.
std::string shown(const Response& r, const std::string& id) {
    // Looks for the id in double quotes, as the HTML output writes attributes, although the pages
    // use single ones. "<missing>" tells an absent paragraph from an empty one, so a test that
    // expects "" also proves that the page printed the element.
    const std::string open = "<p id=\"" + id + "\">";
    const size_t at = r.body.find(open);
    if (at == std::string::npos) return "<missing>";
    const size_t from = at + open.size();
    return r.body.substr(from, r.body.find("</p>", from) - from);
}

class SessionValuePagesTest : public WebCPTest {
protected:
    void SetUp() override {
        for (const char* sub : {"/req", "/screens"}) ::mkdir((dir.path() + sub).c_str(), 0755);
        for (const char* name : {"http404.xsl", "http500.xsl", "login.xsl"})
            dir.write(name, qxcp_test::read_file(std::string(kFixtureDir) + "/" + name));
        // The administrator panel's and the container panel's methods, so
        // that pages can open sessions of both.
        // The administrator panel's log-on realm (a marked directory), its
        // user and the permission to log on.
        std::string error;
        // The role name ties the two together: the permission is given to operator, and dan holds
        // that role. A failed load ends SetUp() here, before anything is configured.
        ASSERT_EQ(0, qxagent::loadFixtureText(*agent.store,
                                              "<agent><permission operation='Log in to Kelvora Fleetdesk' role='operator'/>"
                                              "<realm guid='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' name='M' "
                                              "type='1' marked='true' base_dn='dc=m'/><user name='dan' "
                                              "realm='3c9e7a51-6d2b-4f80-b4e3-0a1c5d7e9f24' password='pw' "
                                              "roles='operator'/></agent>",
                                              &error))
            << error;
        // The three types are the same ones that page() lists in its packets.
        configure(std::string(kXslSection) +
                      "<access><auth><type>none</type></auth><auth><type>clusteruser</type></auth>"
                      "<auth><type>veuser</type></auth></access>",
                  dir.path());
    }

    Response page(const std::string& uri, const std::string& ticket) {
        Packet p;
        p.xslRoot.clear();
        p.uri(uri);
        // The ticket ties one request to another: two calls with the same one work on the same
        // session, and another ticket reaches another session.
        p.cookies = {{"qxcpSession", ticket}};
        p.access = {"none", "clusteruser", "veuser"};
        std::vector<Response> rs = answer(p);
        EXPECT_EQ(1u, rs.size()) << uri << "\n" << log.text();
        // With no answer the check above has already failed; a blank Response keeps rs[0] from
        // being read out of an empty list.
        return rs.empty() ? Response() : rs[0];
    }
};

TEST_F(SessionValuePagesTest, ValuesStoredByOneRequestAreReadByTheNext) {
    // Each put returns an empty node-set, whose count is 0, so five of them side by side print
    // "00000". Counting them lets a single expression make all the calls and still show a result.
    dir.write("screens/store.xsl",
              screen("<xsl:variable name='two'><a>1</a><b>2</b></xsl:variable>"
                     "<p id='stored'><xsl:value-of select=\"concat(count(kp:sesputstr('greeting', 'hello')),"
                     " count(kp:sesput('tree', $two)), count(kp:sesputstr('/ub:shared', 'kept')),"
                     " count(kp:sesputstr('/plain', 'lost')), count(kp:sesputstr('active_tz', '')))\"/></p>"));
    dir.write("screens/show.xsl",
              screen("<p id='greeting'><xsl:value-of select=\"kp:sesgetstr('greeting')\"/></p>"
                     "<p id='tree'><xsl:value-of select=\"concat(count(kp:sesget('tree')/*), kp:sesgetstr('tree'))\"/></p>"
                     "<p id='shared'><xsl:value-of select=\"kp:sesgetstr('/ub:shared')\"/></p>"
                     "<p id='plain'><xsl:value-of select=\"kp:sesgetstr('/plain')\"/></p>"
                     "<p id='tz'><xsl:value-of select=\"kp:sesgetstr('active_tz')\"/></p>"));
    const std::string session = ticket();
    Response stored = page("/cp/store", session);
    ASSERT_EQ(200, stored.code) << log.text();
    EXPECT_EQ("00000", shown(stored, "stored"));

    Response r = page("/cp/show", session);
    ASSERT_EQ(200, r.code) << log.text();
    EXPECT_EQ("hello", shown(r, "greeting"));
    // First the number of child elements, 2, then the text of both run together, "12".
    EXPECT_EQ("212", shown(r, "tree"));
    EXPECT_EQ("kept", shown(r, "shared"));
    EXPECT_EQ("", shown(r, "plain")) << "only keys beginning with ub: are read back";
    EXPECT_EQ("", shown(r, "tz"));
    // Another user's session sees none of them.
    EXPECT_EQ("", shown(page("/cp/show", ticket()), "greeting"));
}

TEST_F(SessionValuePagesTest, PagesOpenSessionsForBothPanels) {
    // The third argument holds first values for the new session: the element color becomes the
    // value "color", the bare text the value "text". A wrong password gives an empty node-set,
    // counted as 0, and the page still goes on to open the container's session.
    dir.write("screens/open.xsl",
              screen("<xsl:variable name='values'><color>blue</color>plain text</xsl:variable>"
                     "<p id='wd'><xsl:value-of select=\"kp:new-wd-session('dan', 'pw', $values)\"/></p>"
                     "<p id='refused'><xsl:value-of select=\"count(kp:new-wd-session('dan', 'wrong'))\"/></p>"
                     "<p id='jn'><xsl:value-of select=\"kp:new-jn-session('" +
                     std::string(agent_test::kContainer) + "', 'web')\"/></p>"));
    dir.write("screens/values.xsl",
              screen("<p id='color'><xsl:value-of select=\"kp:sesgetstr('color')\"/></p>"
                     "<p id='text'><xsl:value-of select=\"kp:sesgetstr('text')\"/></p>"
                     "<p id='eid'><xsl:value-of select=\"kp:sesgetstr('eid')\"/></p>"));
    const std::string session = ticket();
    Response opened = page("/cp/open", session);
    ASSERT_EQ(200, opened.code) << log.text();
    // Both strings are tickets that are sent back as the session cookie below, so an empty one
    // ends the test.
    const std::string wd = shown(opened, "wd"), jn = shown(opened, "jn");
    ASSERT_FALSE(wd.empty()) << opened.body << "\n" << log.text();
    EXPECT_NE(session, wd);
    EXPECT_EQ("0", shown(opened, "refused"));
    ASSERT_FALSE(jn.empty()) << opened.body << "\n" << log.text();
    EXPECT_NE(wd, jn);

    // The new sessions live in the agent with the values the page gave.
    Response admin = page("/cp/values", wd);
    ASSERT_EQ(200, admin.code) << log.text();
    EXPECT_EQ("blue", shown(admin, "color"));
    EXPECT_EQ("plain text", shown(admin, "text")) << "a text node is stored under its own name";
    Response container = page("/cp/values", jn);
    ASSERT_EQ(200, container.code) << log.text();
    // The same page under the other ticket reads the container's session, where eid holds the
    // container named to new-jn-session.
    EXPECT_EQ(agent_test::kContainer, shown(container, "eid"));
}

}  // namespace
