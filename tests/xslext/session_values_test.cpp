// The session value functions in transformations of a request with a web
// session and of one without: strings and trees kept under names, the
// paths that name private, foreign and scratch values, and the refusals.
#include <string>

#include "agent_family_fixture.h"
#include "session.h"

namespace {

class SessionValuesTest : public qxcp_test::AgentFamilyTest {
protected:
    // `setup` runs first in the same transformation; then the value of
    // `expression`.
    Result after(const std::string& setup, const std::string& expression) {
        return run(kFragments + setup + "<xsl:value-of select=\"" + expression + "\"/>");
    }

    static const std::string kFragments;
};

// Trees a page stores: a fragment of two elements, one with an attribute.
const std::string SessionValuesTest::kFragments = "<xsl:variable name='two'><a id='1'>1</a><b>2</b></xsl:variable>";

TEST_F(SessionValuesTest, ValuesKeepTheirFormBetweenCalls) {
    loggedOnAs("admin", "demo-admin");
    // Each row: what is stored (in its own transformation), then what is
    // read back in the next one.
    const struct {
        std::string store;
        std::string read;
        std::string expected;
    } cases[] = {
        {"kp:sesput('a', 'x')", "kp:sesget('a')", "x"},
        {"kp:sesput('a', 'x')", "count(kp:sesgettree('a'))", "0"},
        {"kp:sesput('a', 'x')", "kp:sesgetstr('a')", "x"},
        {"kp:sesput('n', 1 + 1)", "kp:sesget('n')", "2"},
        // One element holding the copies, no longer named "_" (XPath shows
        // the fragment root's name as empty).
        {"kp:sesput('t', $two)", "concat(count(kp:sesget('t')), count(kp:sesget('t')/self::_), '|', count(kp:sesget('t')/*))",
         "10|2"},
        {"kp:sesput('t', $two)", "concat(kp:sesgettree('t')/a/@id, name(kp:sesgettree('t')/*[2]))", "1b"},
        {"kp:sesput('t', $two)", "kp:sesgetstr('t')", "12"},
        // A node-set of the input, and a tree read back and stored again
        // (its root gives its children, not itself).
        {"kp:sesput('in', /in)", "name(kp:sesget('in')/*)", "in"},
        {"kp:sesput('again', kp:sesget('t'))", "count(kp:sesget('again')/*)", "2"},
        {"kp:sesput('empty', /nothing)", "concat(count(kp:sesget('empty')/node()), kp:sesgetstr('empty'))", "0"},
        // Namespace nodes are no tree nodes: nothing of them is stored.
        {"kp:sesput('ns', /in/namespace::*)", "count(kp:sesget('ns')/node())", "0"},
        {"kp:sesputstr('s', '')", "concat(count(kp:sesget('s')), '|', kp:sesgetstr('s'))", "0|"},
        {"kp:sesputstr('keep', 'kept')", "kp:sesputtree('keep', 'x')", ""},
        {"kp:sesputtree('keep', 'x')", "kp:sesgetstr('keep')", "kept"},
        {"kp:sesputstr('u8', '\xc3\xa9\xe2\x82\xac&lt;&amp;')", "kp:sesgetstr('u8')", "\xc3\xa9\xe2\x82\xac<&"},
        // Paths: blanks around a name, the private section, a foreign key
        // with more after it, and a name that is no XML name.
        {"kp:sesputstr(' p ', 'v')", "kp:sesgetstr('/qxcp/p')", "v"},
        {"kp:sesputstr('/ub:k', 'f')", "kp:sesgetstr('/ub:k/more')", "f"},
        {"kp:sesputstr('1bad', 'v')", "kp:sesgetstr('1bad')", ""},
        {"kp:sesputstr('/creds', 'v')", "kp:sesgetstr('/creds')", ""},
    };
    for (const auto& c : cases) {
        Result stored = after("", c.store);
        EXPECT_TRUE(stored.ok) << c.store << ": " << stored.errors;
        EXPECT_EQ("", stored.text) << c.store;
        Result r = after("", c.read);
        EXPECT_TRUE(r.ok) << c.read << ": " << r.errors;
        EXPECT_EQ(c.expected, r.text) << c.store << " then " << c.read;
    }
    // A megabyte of text is kept whole.
    Result big = run("<xsl:variable name='s' select=\"kp:sesputstr('big', '" + std::string(1 << 20, 'y') +
                     "')\"/><xsl:value-of select=\"string-length(kp:sesgetstr('big'))\"/>");
    EXPECT_TRUE(big.ok) << big.errors;
    EXPECT_EQ(std::to_string(1 << 20), big.text);
    EXPECT_TRUE(request->getSession()->isModified());
    EXPECT_EQ("x", request->getSession()->value("a")->getString());
}

TEST_F(SessionValuesTest, ValuesAreSeenAtOnceInTheSameTransformation) {
    loggedOnAs("admin", "demo-admin");
    Result r = after("<xsl:variable name='s' select=\"kp:sesputstr('now', 'here')\"/><xsl:value-of select='count($s)'/>",
                     "kp:sesgetstr('now')");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("0here", r.text);
}

TEST_F(SessionValuesTest, WithoutSessionNothingIsStoredAndReadsAreEmpty) {
    expectValues({
        {"count(kp:sesput('a', 'x'))", "0"},
        {"count(kp:sesputstr('a', 'x'))", "0"},
        {"count(kp:sesputtree('a', /in))", "0"},
        {"count(kp:sesget('a'))", "0"},
        {"kp:sesgetstr('a')", ""},
        {"count(kp:sesgettree('a'))", "0"},
    });
    EXPECT_EQ(std::string::npos, log.text().find("Session data")) << log.text();
}

TEST_F(SessionValuesTest, RefusedCalls) {
    loggedOnAs("admin", "demo-admin");
    expectFailures({
        {"kp:sesput('a')", "kp:sesput() : invalid number of args 1"},
        {"kp:sesget()", "kp:sesget() : invalid number of args 0"},
        {"kp:sesputstr('a', 'b', 'c')", "kp:sesputstr() : invalid number of args 3"},
        {"kp:sesgetstr('a', 'b')", "kp:sesgetstr() : invalid number of args 2"},
        {"kp:sesputtree()", "kp:sesputtree() : invalid number of args 0"},
        {"kp:sesgettree('a', 'b')", "kp:sesgettree() : invalid number of args 2"},
        {"kp:new-wd-session('a')", "kp:new-wd-session() : invalid number of args 1"},
        {"kp:new-wd-session('a', 'b', /in, 'd')", "kp:new-wd-session() : invalid number of args 4"},
        {"kp:new-jn-session('a')", "kp:new-jn-session() : invalid number of args 1"},
        {"kp:new-jn-session('', 'user')", "kp:new-jn-session() : EID is unknown"},
        {"kp:new-jn-session('not a guid', 'user')", "kp:new-jn-session() : EID is unknown"},
        // Sessions for other panels are the web request operator's to make.
        {"kp:new-wd-session('admin', 'demo-admin')", "cannot get WebCP in operator->"},
        {"kp:new-jn-session('1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01', 'user')", "cannot get WebCP in operator->"},
    });
}

}  // namespace
