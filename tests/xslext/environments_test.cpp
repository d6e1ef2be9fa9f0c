// The environment functions in real transformations: kp:envinfo over a cache
// that the stand-in agent's writer made from a small fixture, the retired
// functions, and the state functions where no web request operator runs
// (their work inside the operator is shown by the operator's tests).
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "env_cache.h"
#include "env_cache_writer.h"
#include "family_fixture.h"
#include "fixture.h"
#include "logger.h"

namespace {

// Runs the environment functions inside small generated stylesheets and compares the resulting
// text or the reported errors. The suite setup turns one fixture into a cache file under a
// temporary root, which QXCP_ROOT names. Each test then attaches that cache before it runs and
// passes its XPath to the helpers of the base fixture. The attachment is shared by the whole
// process, so a test that detaches it relies on the next SetUp to attach it again.
const char kNode[] = "00000000-0000-0000-0000-0000000000aa";
const char kC1[] = "00000000-0000-0000-0000-000000000001";
const char kC2[] = "00000000-0000-0000-0000-000000000002";
const char kC3[] = "00000000-0000-0000-0000-000000000003";
// Well formed as a GUID but absent from the fixture, so it gets past the format check and misses
// in the cache.
const char kUnknown[] = "00000000-0000-0000-0000-0000000000ee";

// The containers stand as c3, c1, c2, so document order cannot pass for EID order. Only c1 carries
// the full set of attributes; c3 has the alert, and c2 shows a container with little more than a
// name and a status.
const std::string kFixture = std::string("<agent><node eid='") + kNode + "' name='node1' status='6' os='Linux'>" +
                             "<node eid='" + kC3 + "' name='c3' type='ct' status='7' veid='103' alert='1'/>" +
                             "<node eid='" + kC1 + "' name='c1' type='ct' status='6' transition='2' os='debian-12'" +
                             " platform='linux' addresses='192.0.2.1 2001:db8::1' veid='101' memory_mode='ubc'>" +
                             "<limit name='diskspace' soft='100' hard='unlimited' enforced='true'/></node>" +
                             "<node eid='" + kC2 + "' name='c2' type='ct' status='6'/></node></agent>";

// The suite runs under a root of its own, whose cache its tests attach.
class EnvironmentsTest : public qxcp_test::FamilyTest {
protected:
    static void SetUpTestSuite() {
        root = new qxcp_test::TempDir();
        setenv("QXCP_ROOT", root->path().c_str(), 1);
        // mkdir creates one level at a time, so parents must come before their children.
        for (const char* sub : {"/var", "/var/lib", "/var/lib/qxagent"}) ::mkdir((root->path() + sub).c_str(), 0755);
        std::string error;
        std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(":memory:", &error);
        ASSERT_TRUE(store) << error;
        ASSERT_EQ(0, qxagent::loadFixtureText(*store, kFixture, &error)) << error;
        // The store ends with this function; what the tests read is the file written here, so it
        // must be complete before the first attach.
        ASSERT_EQ(0, qxagent::writeEnvCache(*store, root->file("var/lib/qxagent/qxagent.cache"), &error)) << error;
    }
    // The cache is detached before its directory is removed, and the variable is unset so that
    // later suites do not see a root that is gone.
    static void TearDownTestSuite() {
        QXCPEnvCache::detach();
        unsetenv("QXCP_ROOT");
        delete root;
        root = nullptr;
    }
    void SetUp() override {
        FamilyTest::SetUp();
        // Attaching for each test, not once for the suite, keeps the tests independent of their
        // order. It also requires that attach() returns 0 when the cache is still attached.
        ASSERT_EQ(0, QXCPEnvCache::attach());
    }

    // `body` after the variables $all (the three containers' EIDs in
    // reverse order), $c1, $c2, $c3 and $unknown.
    Result withEids(const std::string& body) {
        // The EIDs are quoted twice: the inner quotes make an XPath string literal, without which
        // the digits and hyphens would be read as an expression. $all is a tree of <e> elements,
        // and each <e> gives one EID.
        return run(std::string("<xsl:variable name='all'><e>") + kC3 + "</e><e>" + kC1 + "</e><e>" + kC2 +
                   "</e></xsl:variable><xsl:variable name='c1' select=\"'" + kC1 +
                   "'\"/><xsl:variable name='unknown' select=\"'" + kUnknown + "'\"/>" + body);
    }

    static qxcp_test::TempDir* root;
};

qxcp_test::TempDir* EnvironmentsTest::root = nullptr;

// $all names c3 first, yet position 1 must be c1 and position 3 must be c3, the one with alert 1.
// The union counts 3 because both calls return the same nodes; freshly built documents would make
// it 6. A well-formed unknown EID still yields a document, while malformed text such as $c1 with
// an added 'x' yields none.
TEST_F(EnvironmentsTest, EnvironmentDocumentsInEidOrder) {
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"<xsl:for-each select='kp:envinfo($all)'><xsl:value-of select='*/env/name'/>,</xsl:for-each>",
         "c1,c2,c3,"},
        // A second call, with the flag, answers the very same documents.
        {"<xsl:value-of select='count(kp:envinfo($all) | kp:envinfo($all, true()))'/>", "3"},
        {"<xsl:value-of select='generate-id(kp:envinfo($c1)) = generate-id(kp:envinfo($all)[1])'/>", "true"},
        {"<xsl:for-each select='kp:envinfo($c1)/*/env'><xsl:value-of select=\"concat(eid, '|', parent_eid, '|', "
         "type, '|', status/state, '/', status/transition, '|', alert_type, '|', config/os/platform, '|', "
         "config/ip_addresses/ip_address[1], '|', config/veid, '|', config/slm_mode, '|', config/qos/limit/hard)\"/>"
         "</xsl:for-each>",
         "00000000-0000-0000-0000-000000000001|00000000-0000-0000-0000-0000000000aa|ct|6/2|0|linux|192.0.2.1|101|ubc|"
         "unlimited"},
        {"<xsl:value-of select='kp:envinfo($all)[3]/*/env/alert_type'/>", "1"},
        // Unknown to the cache: the EID with the status pair (1, 0) and no
        // configuration.
        {"<xsl:for-each select='kp:envinfo($unknown)/*/env'><xsl:value-of select=\"concat(eid, '|', status/state, "
         "'/', status/transition, '|', count(config))\"/></xsl:for-each>",
         "00000000-0000-0000-0000-0000000000ee|1/0|0"},
        {"<xsl:value-of select=\"count(kp:envinfo(concat($c1, 'x')))\"/>", "0"},
        {"<xsl:variable name='bad'><e>nope</e><e>00000000-0000-0000-0000-000000000000</e></xsl:variable>"
         "<xsl:value-of select='count(kp:envinfo($bad))'/>",
         "0"},
        {"<xsl:value-of select=\"count(kp:envinfo(''))\"/>", "0"},
    };
    for (const auto& c : cases) {
        Result r = withEids(c.body);
        EXPECT_TRUE(r.ok) << c.body << ": " << r.errors;
        EXPECT_EQ(c.expected, r.text) << c.body;
    }
}

// At verbosity 6 each document is logged once, when it is built.
TEST_F(EnvironmentsTest, BuiltDocumentsAreLoggedAtVerbositySix) {
    const int saved = mainLog.level(-1);
    mainLog.level(6);
    // The union holds two calls for one EID in a single transformation, so a count of 1 and a
    // single log line together show that the document was reused.
    Result r = withEids("<xsl:value-of select='count(kp:envinfo($c1) | kp:envinfo($c1))'/>");
    mainLog.level(5);
    // run() clears the captured log first, so this result holds only what was logged at level 5;
    // the earlier lines are already copied into r.
    Result quiet = withEids("<xsl:value-of select='count(kp:envinfo($c1))'/>");
    // The log level is restored before any assertion, because a failing ASSERT leaves the function
    // and would pass the changed level on to later tests.
    mainLog.level(saved);
    EXPECT_EQ("1", r.text) << r.errors;
    const std::string line = std::string("Environment kp:envinfo('") + kC1 + "') => <";
    const size_t at = r.errors.find(line);
    ASSERT_NE(std::string::npos, at) << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find("<name>c1</name>", at)) << r.errors;
    EXPECT_EQ(std::string::npos, r.errors.find(line, at + 1)) << "the cached document is not logged again";
    EXPECT_EQ(std::string::npos, quiet.errors.find("Environment kp:envinfo(")) << quiet.errors;
}

TEST_F(EnvironmentsTest, HostileEidArguments) {
    // A megabyte of text, and ten thousand items that are no GUIDs.
    const std::string strings = "xmlns:str='http://exslt.org/strings'";
    // Padding repeats 'x ' up to 20000 characters, which tokenize splits into 10000 items of 'x'.
    // Both arguments must give an empty set without failing the transformation.
    for (const char* expression : {"count(kp:envinfo(str:padding(1048576, 'a')))",
                                   "count(kp:envinfo(str:tokenize(str:padding(20000, 'x '), ' ')))"}) {
        Result r = run(std::string("<xsl:value-of select=\"") + expression + "\"/>", strings);
        EXPECT_TRUE(r.ok) << expression << ": " << r.errors;
        EXPECT_EQ("0", r.text) << expression;
    }
}

TEST_F(EnvironmentsTest, WithoutTheCacheAndWithBadArguments) {
    expectFailures({
        {"kp:envinfo()", "kp:envinfo() : invalid number of args 0"},
        {"kp:envinfo('a', true(), 1)", "kp:envinfo() : invalid number of args 3"},
        {"kp:envinfo(1)", "Invalid operand"},  // XPath error 10
    });
    // From here an acceptable EID must fail for want of a cache, while 'none' still counts 0,
    // which shows that arguments are filtered before the cache is needed.
    QXCPEnvCache::detach();
    expectFailures({{std::string("kp:envinfo('") + kC1 + "')", "kp:envinfo() : cannot open environments cache"}});
    // Nothing to build, nothing asked of the cache.
    expectValues({{"count(kp:envinfo('none'))", "0"}});
}

// With an accepted number of arguments the call gives an empty node-set and the transformation
// goes on; a wrong number still ends it.
TEST_F(EnvironmentsTest, RetiredFunctionsOnlyLog) {
    const struct {
        const char* expression;
        const char* logged;
    } cases[] = {{"count(kp:veconfig(1, 2))", "kp:veconfig() : no more supported"},
                 {"count(kp:veconfig-totext('x'))", "kp:veconfig-totext() : no more supported"}};
    for (const auto& c : cases) {
        Result r = value(c.expression);
        EXPECT_TRUE(r.ok) << c.expression << ": " << r.errors;
        EXPECT_EQ("0", r.text);
        const size_t at = r.errors.find(c.logged);
        EXPECT_NE(std::string::npos, at) << r.errors;
        // If the text was not found, at + 1 wraps to 0 and this search finds nothing either, so
        // only the check above fails.
        EXPECT_EQ(std::string::npos, r.errors.find(c.logged, at + 1)) << "logged once: " << r.errors;
    }
    expectFailures({{"kp:veconfig(1)", "kp:veconfig() : invalid number of args 1"},
                    {"kp:veconfig-totext()", "kp:veconfig-totext() : invalid number of args 0"}});
}

TEST_F(EnvironmentsTest, StateFunctionsNeedTheWebRequestOperator) {
    // A wrong number of arguments is reported as such even here, so the count is checked before
    // the operator is looked up; calls with an accepted count get as far as the lookup and fail
    // there.
    expectFailures({
        {"kp:envstate()", "cannot get WebCP in operator->"},
        {"kp:envtransition(true())", "cannot get WebCP in operator->"},
        {"kp:envsetstate('6')", "cannot get WebCP in operator->"},
        {"kp:envstate(1, 2)", "kp:envstate() : invalid number of args 2"},
        {"kp:envtransition(1, 2)", "kp:envtransition() : invalid number of args 2"},
        {"kp:envsetstate()", "kp:envsetstate() : invalid number of args 0"},
        {"kp:envsettransition('a', 'b')", "kp:envsettransition() : invalid number of args 2"},
    });
}

}  // namespace
