// The current environment functions in real transformations of the "xslt"
// operator, which has no web session: the agent configuration's nodes, the
// platform and value checks, destination documents over an environment
// cache, and kp:noauth-redirect. What they read of a session is shown by
// the web request operator's tests.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "env_cache.h"
#include "sdk/env_record.h"
#include "family_fixture.h"
#include "support/node_cache_root.h"
#include "qxl/env_cache.h"
#include "qxl/root_path.h"
#include "sdk/agent_configuration.h"

namespace {

// The node and the container are the two ids put into the suite's cache, and the container's
// parent is the node. The configuration tests use this id for the local node as well.
const char kNode[] = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
const char kMaster[] = "7c3e9a1b-2d4f-4e6a-8b0c-1d2e3f4a5b6c";
const char kContainer[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kRealm[] = "5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a";
// Well formed like the others but never put into the cache, so lookups of it have to come back
// empty.
const char kUnknown[] = "99999999-9999-4999-8999-999999999999";
// What kp:ve-parent gives for the node itself, which has no parent in the cache.
const char kNoEid[] = "00000000-0000-0000-0000-000000000000";

// Written into the stylesheet as attributes, hence the single quotes. The kp prefix is not among
// them although most expressions use it, so run() has to declare it.
const char kNamespaces[] = "xmlns:vt='" QXCP_XSL_NAMESPACE_VT "' xmlns:check='" QXCP_XSL_NAMESPACE_CHECK
                           "' xmlns:units='" QXCP_XSL_NAMESPACE_UNITS "'";

// The cache directory is made once for the suite and shared through s_root, while attaching, the
// log level and the agent configuration are renewed around each test. A test may therefore detach
// the cache or replace the configuration without affecting the next one.
class CurrentEnvironmentTest : public qxcp_test::FamilyTest {
protected:
    // The suite's environment cache lives under a root of its own.
    static void SetUpTestSuite() {
        s_root = qxcp_test::makeNodeCacheRoot(kNode, kContainer);
        ASSERT_FALSE(s_root.empty());
    }
    static void TearDownTestSuite() {
        // TearDown leaves the cache attached, so it is let go here before its directory is
        // removed.
        QXCPEnvCache::detach();
        ASSERT_EQ(system(("rm -rf '" + s_root + "'").c_str()), 0);
    }
    void SetUp() override {
        FamilyTest::SetUp();
        // The variable is set just for the attach, which has to find the cache under the suite's
        // root; the transformations that follow run without it.
        setenv("QXCP_ROOT", s_root.c_str(), 1);
        // This runs before each test, mostly with the cache still attached from the test before,
        // so attaching again must give 0 too. It also brings the cache back after a test that
        // detached it.
        ASSERT_EQ(0, QXCPEnvCache::attach());
        unsetenv("QXCP_ROOT");
        // level() hands back the level it replaces, which TearDown restores.
        m_verbosity = mainLog.level(6);
    }
    void TearDown() override {
        mainLog.level(m_verbosity);
        // The application object outlives the test, so an empty configuration is put back;
        // otherwise ids set by configure() would still be there for the next test.
        QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration());
        FamilyTest::TearDown();
    }

    // The expression lands in a double-quoted attribute: its own strings need single quotes, and a
    // bare < or & would break the stylesheet. The result is always text, so booleans arrive as
    // "true" or "false" and a node set as the text of its first node.
    Result valueOf(const std::string& expression) {
        return run("<xsl:value-of select=\"" + expression + "\"/>", kNamespaces);
    }
    // Each expression gives its text, without an error.
    void expectTexts(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& c : cases) {
            Result r = valueOf(c.first);
            // Success does not mean that nothing was logged: kp:ve-eid() without a session gives
            // an empty text, passes here and still leaves messages in r.errors. Tests that care
            // about those look at them separately.
            EXPECT_TRUE(r.ok) << c.first << ": " << r.errors;
            EXPECT_EQ(c.second, r.text) << c.first;
        }
    }
    // Each expression fails its transformation, reporting the text.
    void expectErrors(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& c : cases) {
            Result r = valueOf(c.first);
            EXPECT_FALSE(r.ok) << c.first << " gave " << r.text;
            EXPECT_NE(r.errors.find(c.second), std::string::npos) << c.first << ": " << r.errors;
        }
    }
    // The agent configuration naming these (empty: not named).
    static void configure(const std::string& node, const std::string& master, const std::string& realm) {
        std::string text = "<packet><data>";
        // An empty argument leaves its element out altogether instead of writing an empty one, so
        // the functions meet a configuration that lacks the entry.
        if (!realm.empty()) text += "<authm><settings><builtin_realm>" + realm + "</builtin_realm></settings></authm>";
        text += "<node>";
        if (!node.empty()) text += "<eid>" + node + "</eid>";
        if (!master.empty()) text += "<master>" + master + "</master>";
        text += "</node></data></packet>";
        QXL::QXLBinary* m = new QXL::QXLBinary();
        // A failed assertion returns from configure() alone; the calling test goes on with the
        // configuration it had before.
        ASSERT_EQ(0, m->parse(&text[0])) << text;
        QXCPApplication::instance().setQXLConfiguration(QXL::QXLConfiguration(m));
    }

    static std::string s_root;
    int m_verbosity = 0;
};

std::string CurrentEnvironmentTest::s_root;

TEST_F(CurrentEnvironmentTest, WithoutASessionTheSessionValuesAreEmpty) {
    // The brackets tell an empty value from other answers: a known kind without a session gives
    // "[]", whereas an unknown kind would give "[null]".
    expectTexts({
        {"concat('[', kp:ve-eid(), ']')", "[]"},
        {"concat('[', kp:hn-eid(), ']')", "[]"},
        {"concat('[', units:current-dn(), ']')", "[]"},
        {"concat('[', kp:context-object-id('ve.qx.vt'), ']')", "[]"},
        {"concat('[', kp:context-object-id('hn.vmware.vt'), ']')", "[]"},
        {"concat('[', kp:context-object-id('unit.farm'), ']')", "[]"},
    });
    // Run again for the messages, which expectTexts does not check. One failure leaves two of
    // them: the missing session key, and then the value that could not be had.
    Result r = valueOf("kp:ve-eid()");
    EXPECT_NE(r.errors.find("getSessionKeyStr : failed to get session"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("Failed to get current VE EID"), std::string::npos) << r.errors;
    r = valueOf("units:current-dn()");
    EXPECT_NE(r.errors.find("Failed to get current unit DN"), std::string::npos) << r.errors;
}

TEST_F(CurrentEnvironmentTest, ContextObjectIdByExactKind) {
    const std::string big(1 << 20, 'q');
    // Case, a leading space and a trailing dot each make a kind unknown, and so does a megabyte of
    // text. An unknown kind is no error but the text "null". /in passes a node set where a string
    // is expected and is answered as '' is.
    expectTexts({
        {"kp:context-object-id('qxcp')", "qxcp"},
        {"kp:context-object-id('qxwd.qxcp')", "qxwd.qxcp"},
        {"kp:context-object-id('qxjn.qxcp')", "qxjn.qxcp"},
        {"kp:context-object-id('QXWD.QXCP')", "null"},
        {"kp:context-object-id('Hn.vmware.vt')", "null"},
        {"kp:context-object-id(' qxcp')", "null"},
        {"kp:context-object-id('qxcp.')", "null"},
        {"kp:context-object-id('')", "null"},
        {"kp:context-object-id(/in)", "null"},
        {"kp:context-object-id('" + big + "')", "null"},
    });
    expectErrors({
        {"kp:context-object-id()", "kp:context-object-id() : invalid number of args 0"},
        // Functions that take nothing leave arguments unread, which XPath
        // refuses.
        {"kp:ve-eid('x')", "Stack usage error"},
        {"units:current-dn(1, 2)", "Stack usage error"},
        {"kp:context-object-id('qxcp', 'qxcp')", "kp:context-object-id() : invalid number of args 2"},
    });
}

TEST_F(CurrentEnvironmentTest, NodesAndRealmOfTheAgentConfiguration) {
    // The first three members go to configure(), the last three are the answers expected. A node
    // without a master is its own master, but a master without a node does not become the local
    // node. An eid that is not a GUID counts as not named, for both functions.
    const struct {
        const char* node;
        const char* master;
        const char* realm;
        const char* masterEid;
        const char* localEid;
        const char* realmId;
    } cases[] = {
        {kNode, kMaster, kRealm, kMaster, kNode, kRealm},
        {kNode, "", "", kNode, kNode, ""},
        {"", kMaster, "", kMaster, "", ""},
        {"", "", "", "", "", ""},
        {"not-a-guid", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        configure(c.node, c.master, c.realm);
        // The three expressions are the same in each round, so a failure could not be placed
        // without the configuration it belongs to.
        SCOPED_TRACE(std::string("node '") + c.node + "' master '" + c.master + "'");
        expectTexts({
            {"concat('[', kp:master-eid(), ']')", std::string("[") + c.masterEid + "]"},
            {"concat('[', kp:local-hn-eid(), ']')", std::string("[") + c.localEid + "]"},
            {"concat('[', kp:internal-realm-id(), ']')", std::string("[") + c.realmId + "]"},
        });
    }
    // The empty answers above were successes; this looks for the messages that go with them, under
    // a configuration that names nothing.
    configure("", "", "");
    EXPECT_NE(valueOf("kp:master-eid()").errors.find("Failed to get master HN EID"), std::string::npos);
    EXPECT_NE(valueOf("kp:local-hn-eid()").errors.find("Failed to get local HN EID"), std::string::npos);
}

TEST_F(CurrentEnvironmentTest, Platforms) {
    // The bare name and the name with a dotted suffix both pass, while a shortened or capitalised
    // one does not. The local platform is a fixed text here, so the two local checks have fixed
    // answers as well.
    expectTexts({
        {"vt:is-platform-linux('linux')", "true"},
        {"vt:is-platform-linux('linux.i386')", "true"},
        {"vt:is-platform-linux('Linux')", "false"},
        {"vt:is-platform-linux('lin')", "false"},
        {"vt:is-platform-linux('')", "false"},
        {"vt:is-platform-linux('windows.x86')", "false"},
        {"vt:is-platform-windows('windows.x86')", "true"},
        {"vt:is-platform-windows('linux')", "false"},
        {"vt:is-platform-windows(/in)", "false"},
        {"vt:local-platform()", "linux.i386"},
        {"vt:is-local-platform-linux()", "true"},
        {"vt:is-local-platform-windows()", "false"},
    });
    expectErrors({
        {"vt:is-platform-linux()", "vt:is-platform-linux() : invalid number of args 0"},
        {"vt:is-platform-windows('a', 'b')", "vt:is-platform-windows() : invalid number of args 2"},
        {"vt:local-platform('x')", "Stack usage error"},
        {"kp:master-eid('x')", "Stack usage error"},
    });
}

// check:nan follows XPath's number conversion: spaces around ' 12 ' are dropped, true() becomes 1
// and infinity is still a number, while an empty text is not one. kp:is-fy-package looks at the
// leading dot, so '.' alone passes and ' .pkg' fails.
TEST_F(CurrentEnvironmentTest, NumbersAndNotANumber) {
    // Far more digits than an integer type holds: check:num judges the characters, not the value.
    const std::string digits(1 << 20, '7');
    // check:num wants ASCII digits only, so signs, spaces, exponents and the Arabic digit \xd9\xa1
    // fail. A true second argument, or one that converts to true such as 'yes', also allows one
    // dot with digits on both sides: '12.5' passes, '12.' and '.5' do not.
    expectTexts({
        {"check:num('12')", "true"},
        {"check:num('007')", "true"},
        {"check:num(12)", "true"},
        {"check:num('12.5')", "false"},
        {"check:num('12.5', false())", "false"},
        {"check:num('12.5', true())", "true"},
        {"check:num('0.05', 'yes')", "true"},
        {"check:num('12.', true())", "false"},
        {"check:num('.5', true())", "false"},
        {"check:num('1.2.3', true())", "false"},
        {"check:num('1..2', true())", "false"},
        {"check:num('')", "false"},
        {"check:num('', true())", "false"},
        {"check:num('-1')", "false"},
        {"check:num('+1')", "false"},
        {"check:num(' 1')", "false"},
        {"check:num('1 ')", "false"},
        {"check:num('1e3')", "false"},
        {"check:num('\xd9\xa1')", "false"},
        {"check:num('" + digits + "')", "true"},
        {"check:nan('abc')", "true"},
        {"check:nan('')", "true"},
        {"check:nan(/in)", "true"},
        {"check:nan(0 div 0)", "true"},
        {"check:nan(' 12 ')", "false"},
        {"check:nan('-1.5')", "false"},
        {"check:nan(1 div 0)", "false"},
        {"check:nan(true())", "false"},
        {"kp:is-fy-package('.pkg')", "true"},
        {"kp:is-fy-package('.')", "true"},
        {"kp:is-fy-package('pkg')", "false"},
        {"kp:is-fy-package('pkg.')", "false"},
        {"kp:is-fy-package('')", "false"},
        {"kp:is-fy-package(' .pkg')", "false"},
    });
    // The second argument of check:num is optional, so three is its first count too many; for the
    // other two functions it is two.
    expectErrors({
        {"check:num()", "check:num() : invalid number of args 0"},
        {"check:num('1', true(), 3)", "check:num() : invalid number of args 3"},
        {"check:nan()", "check:nan() : invalid number of args 0"},
        {"check:nan(1, 2)", "check:nan() : invalid number of args 2"},
        {"kp:is-fy-package()", "kp:is-fy-package() : invalid number of args 0"},
        {"kp:is-fy-package('.a', '.b')", "kp:is-fy-package() : invalid number of args 2"},
    });
}

TEST_F(CurrentEnvironmentTest, DestinationsOfEnvironments) {
    const std::string node(kNode), container(kContainer), unknown(kUnknown);
    const std::string big(1 << 20, 'x');
    // kp:env-dst looks nothing up and refuses just the empty text, so an unknown id still gets a
    // destination. kp:hn-dst needs the environment in the cache: the container leads to its
    // parent, the node to itself. kp:ve-parent gives the parent_id node from within a tree, so a
    // stylesheet can step up from it.
    expectTexts({
        {"name(kp:env-dst('" + container + "')/*)", "dst"},
        {"kp:env-dst('" + container + "')/dst/host", container},
        {"kp:env-dst('" + unknown + "')/dst/host", unknown},
        // The host is the text as written: the agent reads it, and routes
        // by names such as "master" too.
        {"kp:env-dst('{1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C01}')/dst/host", "{1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C01}"},
        {"kp:env-dst('master')/dst/host", "master"},
        {"count(kp:env-dst('master')/dst/*)", "1"},
        {"kp:env-dst('node1')/dst/host", "node1"},
        {"kp:env-dst('" + container + "x')/dst/host", container + "x"},
        {"string-length(kp:env-dst('" + big + "')/dst/host)", std::to_string(big.size())},
        {"count(kp:env-dst(''))", "0"},
        {"kp:hn-dst('" + node + "')/dst/host", node},
        {"kp:hn-dst('" + container + "')/dst/host", node},
        {"count(kp:hn-dst('" + unknown + "'))", "0"},
        {"count(kp:hn-dst('node1'))", "0"},
        {"count(kp:hn-dst(''))", "0"},
        {"count(kp:hn-dst('" + big + "'))", "0"},
        {"kp:ve-parent('" + container + "')", node},
        {"name(kp:ve-parent('" + container + "'))", "parent_id"},
        {"count(kp:ve-parent('" + container + "')/..)", "1"},
        {"kp:ve-parent('" + node + "')", kNoEid},
        {"count(kp:ve-parent('" + unknown + "'))", "0"},
        {"count(kp:ve-parent())", "0"},
    });
    // The same call is listed twice because it leaves two messages and each pair looks for one.
    expectErrors({
        {"kp:env-dst()", "kp:env-dst() : invalid number of args 0"},
        {"kp:hn-dst()", "kp:hn-dst() : invalid number of args 0"},
        {"kp:hn-dst('a', 'b')", "xslHnDst - EID argument not defined"},
        {"kp:ve-parent('a', 'b')", "kp:ve-parent() : invalid number of args 2"},
        {"kp:ve-parent('a', 'b')", "xslEnvParent - Invalid number of arguments"},
    });
    // A failed lookup gives an empty node set and lets the transformation succeed, so the message
    // is the only sign of it.
    EXPECT_NE(valueOf("kp:hn-dst('" + unknown + "')").errors.find("xslHnDst - Failed to find environment with EID " +
                                                                   unknown),
              std::string::npos);
    EXPECT_NE(valueOf("kp:ve-parent()").errors.find("xslEnvParent - Failed to find environment with EID"),
              std::string::npos);

    // The ids that were found above are now missing, which shows that both functions depend on the
    // attached cache. This has to come last in the test; SetUp attaches again for the next one.
    QXCPEnvCache::detach();
    expectTexts({{"count(kp:hn-dst('" + node + "'))", "0"}, {"count(kp:ve-parent('" + container + "'))", "0"}});
}

// A stylesheet whose template at the root holds `body`, kp being an
// extension element prefix.
std::string redirectSheet(const std::string& body) {
    // Without extension-element-prefixes the kp element would be copied to the output as a literal
    // element instead of being run. The units prefix is declared here so that a select using it
    // shows whether the stylesheet's namespaces reach it.
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" QXCP_XSL_NAMESPACE
           "' xmlns:units='" QXCP_XSL_NAMESPACE_UNITS
           "' extension-element-prefixes='kp'><xsl:template match='/'><r>before" +
           body + "after</r></xsl:template></xsl:stylesheet>";
}

TEST_F(CurrentEnvironmentTest, NoAuthRedirectStopsTheTransformationWhenItsSelectHolds) {
    // The select is converted to a boolean, so the string 'text' holds and '' does not. It is
    // evaluated at the document root, where the template matches, which is why count(in) finds the
    // one input element.
    const struct {
        const char* select;
        bool stops;
    } cases[] = {
        {"true()", true},
        {"count(in) = 1", true},
        {"'text'", true},
        {"false()", false},
        {"count(in) = 2", false},
        {"''", false},
        // Evaluations that fail count as true.
        {"$undefined", true},
        // Namespaces of the stylesheet are not in scope of the select.
        {"units:current-dn() = 'x'", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case has a file name of its own, so no result can come from a stylesheet loaded for
        // an earlier case.
        const std::string name = "redirect" + std::to_string(++n) + ".xsl";
        dir.write("xsl/" + name, redirectSheet(std::string("<kp:noauth-redirect select=\"") + c.select + "\"/>"));
        log.clear();
        Result r = qxcp_test::applyToEmptyInput(*op, name, dir.path() + "/xsl");
        EXPECT_EQ(!c.stops, r.ok) << c.select << ": " << log.text();
        // An element whose select does not hold leaves nothing in the output, so the texts around
        // it meet. Nothing is asked of the text when the transformation stops.
        if (!c.stops) {
            EXPECT_EQ("beforeafter", r.text) << c.select;
        }
        // The call returns the state left by the transformation and clears it in one step: 2 after
        // a stop, 0 otherwise. Without the clearing, false() would still see the 2 from the case
        // before it.
        EXPECT_EQ(c.stops ? 2 : 0, op->setRedirectState(0)) << c.select;
    }
}

TEST_F(CurrentEnvironmentTest, NoAuthRedirectWithoutACompilableSelectRefusesTheStylesheet) {
    // No select, one that is not complete XPath, and one in the kp namespace, which is a different
    // attribute from the plain select. All three end in the same message.
    for (const char* element : {"<kp:noauth-redirect/>", "<kp:noauth-redirect select='1 div'/>",
                                "<kp:noauth-redirect kp:select='true()'/>"}) {
        dir.write("xsl/bad.xsl", redirectSheet(element));
        // Both places are emptied because the check below searches them together; a message left
        // by the previous element would satisfy it.
        m_errors.text.clear();
        log.clear();
        // The refusal comes when the stylesheet is loaded, before there is an input to transform.
        EXPECT_FALSE(op->getStylesheet("bad.xsl", dir.path() + "/xsl")) << element;
        EXPECT_NE((m_errors.text + log.text()).find("xslNoAuthRedirectElemPreComp: select attribute not defined"),
                  std::string::npos)
            << element << ": " << m_errors.text << log.text();
    }
}

}  // namespace
