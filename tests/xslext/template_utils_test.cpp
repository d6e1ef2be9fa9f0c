// The template utilities in real transformations of the "xslt" operator:
// XML text as a node-set, kp:if, the bitwise functions, the template call
// stack and kp:die.
#include <gtest/gtest.h>

#include <string>

#include "family_fixture.h"

namespace {

// The fixture adds runSheet for tests that need whole templates; the tests that only evaluate one
// expression go through the inherited expectValues and expectFailures.
class TemplateUtilsTest : public qxcp_test::FamilyTest {
protected:
    // A stylesheet of the test's own templates, kp being an extension
    // element prefix; its result.
    Result runSheet(const std::string& templates) {
        // Counting up before use makes the first sheet of a test own1.xsl, a name the backtrace
        // test relies on; a second call in the same test writes own2.xsl and leaves the first file
        // alone.
        const std::string name = "own" + std::to_string(++m_own) + ".xsl";
        dir.write("xsl/" + name,
                  "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'\n"
                  " xmlns:kp='" QXCP_XSL_NAMESPACE "' extension-element-prefixes='kp'>\n" +
                      templates + "\n</xsl:stylesheet>");
        // Both message stores are emptied first, so the errors of a second run in one test cannot
        // match text left by the first.
        m_errors.text.clear();
        log.clear();
        Result r = qxcp_test::applyToEmptyInput(*op, name, dir.path() + "/xsl");
        // Messages may arrive in either store, so the result carries both and a test can search
        // one string.
        r.errors = m_errors.text + log.text();
        return r;
    }
    int m_own = 0;
};

// A count of 0 does not tell the cases apart: a childless root, malformed text and the empty
// string all give it. Prefixed elements match the plain path a/b only with true() as second
// argument, which also leaves them without a namespace URI.
TEST_F(TemplateUtilsTest, NodeSetParsesTextIntoADocument) {
    const std::string big(1 << 20, 'x');
    // The file really exists, so an entity that was read would give "[secret-content.]" instead of
    // "[.]".
    dir.write("secret.txt", "secret-content");
    expectValues({
        {"count(kp:node-set('&lt;a&gt;&lt;b/&gt;&lt;/a>')/a/b)", "1"},
        {"count(kp:node-set('&lt;a>t&lt;/a>'))", "1"},
        {"count(kp:node-set('&lt;a/>'))", "0"},
        {"count(kp:node-set('&lt;a&gt;&lt;b/>'))", "0"},
        {"count(kp:node-set(''))", "0"},
        {"count(kp:node-set('&lt;x:a xmlns:x=&quot;u&quot;&gt;&lt;x:b/&gt;&lt;/x:a>')/a/b)", "0"},
        {"count(kp:node-set('&lt;x:a xmlns:x=&quot;u&quot;&gt;&lt;x:b/&gt;&lt;/x:a>', true())/a/b)", "1"},
        {"namespace-uri(kp:node-set('&lt;x:a xmlns:x=&quot;u&quot;&gt;&lt;x:b/&gt;&lt;/x:a>', true())/*/*)", ""},
        {"string-length(kp:node-set('&lt;a>" + big + "&lt;/a>'))", std::to_string(big.size())},
        // UTF-8 stays UTF-8 whatever the text declares.
        {"kp:node-set('&lt;?xml version=&quot;1.0&quot; encoding=&quot;ISO-8859-1&quot;?&gt;&lt;a>\xc3\xa4&lt;/a>')",
         "\xc3\xa4"},
        // No outside file is read for an entity.
        {"concat('[', kp:node-set('&lt;!DOCTYPE a [&lt;!ENTITY e SYSTEM &quot;" + dir.path() +
             "/secret.txt&quot;>]&gt;&lt;a>&amp;e;.&lt;/a>'), ']')",
         "[.]"},
    });
}

TEST_F(TemplateUtilsTest, ConditionsAndBitwiseOperations) {
    // Operands become 32-bit integers: 2.9 is cut to 2, whose complement is 4294967293, and 'x'
    // counts as 0. A number outside the signed range becomes 2147483648 (only the top bit set), so
    // the complement of 4294967295 is 2147483647, not 0. The count of 2 shows that kp:if hands
    // back a node-set unchanged.
    expectValues({
        {"kp:if(false(), 1, 2)", "2"},
        {"kp:if(true(), 'a', 2)", "a"},
        {"count(kp:if('x', /in | /in/.., 0))", "2"},
        {"kp:bitwise-or(1, 2, 4)", "7"},
        {"kp:bitwise-or(1, 2)", "3"},
        {"kp:bitwise-and(7, 5)", "5"},
        {"kp:bitwise-and(7, 5, 4)", "4"},
        {"kp:bitwise-not(0) = 4294967295", "true"},
        {"kp:bitwise-not(4294967295) = 2147483647", "true"},
        {"kp:bitwise-not(-1)", "0"},
        {"kp:bitwise-not(2.9) = 4294967293", "true"},
        {"kp:bitwise-xor(5, 3)", "6"},
        {"kp:bitwise-xor(-2147483649, 0) = 2147483648", "true"},
        {"kp:bitwise-or('x', 1)", "1"},
    });
    // kp:bitwise-xor refuses a third operand, although the or and and functions take three.
    expectFailures({
        {"kp:bitwise-or(1)", "kp:bitwise-or() : invalid number of args 1"},
        {"kp:bitwise-and()", "kp:bitwise-and() : invalid number of args 0"},
        {"kp:bitwise-not(1, 2)", "kp:bitwise-not() : invalid number of args 2"},
        {"kp:bitwise-xor(1, 2, 3)", "kp:bitwise-xor() : invalid number of args 3"},
        {"kp:if(true(), 1)", "kp:if() : invalid number of args 2"},
        {"kp:node-set()", "kp:node-set() : invalid number of args 0"},
        {"kp:backtrace(1)", "kp:backtrace() : invalid number of args 1"},
    });
}

TEST_F(TemplateUtilsTest, BacktraceListsTheActiveTemplatesInnermostFirst) {
    Result r = runSheet(
        "<xsl:template match='/'><r><xsl:call-template name='outer'/></r></xsl:template>\n"
        "<xsl:template name='outer'><xsl:apply-templates select='in'/></xsl:template>\n"
        "<xsl:template match='in' name='inner'><xsl:value-of select='kp:backtrace()'/></xsl:template>");
    ASSERT_TRUE(r.ok) << r.errors;
    const std::string at = " at " + dir.path() + "/xsl/own1.xsl:";
    // Each entry names the node being run in that template. The outermost one shows the literal
    // element r, not the call-template inside it.
    EXPECT_EQ("template name='inner' match='in'  (value-of" + at + "5)\n"
              "template name='outer'  (apply-templates" + at + "4)\n"
              "template match='/'  (r" + at + "3)\n",
              r.text);
}

TEST_F(TemplateUtilsTest, DieStopsTheTransformationWithItsMessage) {
    // The %s%n must come out unchanged, which shows that the message is not used as a format
    // string.
    const std::string templates =
        "<xsl:template match='/'><r><xsl:apply-templates select='in'/></r></xsl:template>\n"
        "<xsl:template match='in'>before<kp:die>bye <xsl:value-of select='name()'/>%s%n</kp:die>after"
        "</xsl:template>";
    Result r = runSheet(templates);
    // The main log writes a line break in a message as "\n".
    EXPECT_FALSE(r.ok) << r.text;
    EXPECT_NE(std::string::npos, r.errors.find("kp:die : XSL transformation stops")) << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find("kp:die : message:\\nbye in%s%n")) << r.errors;
    // The log also holds the call stack, in the form kp:backtrace gives.
    EXPECT_NE(std::string::npos, r.errors.find("template match='in'  (text at")) << r.errors;

    // A test that holds fires; one that does not lets the page go on.
    Result fires = runSheet("<xsl:template match='/'><r><kp:die test='count(in) = 1'>one</kp:die></r></xsl:template>");
    EXPECT_FALSE(fires.ok);
    EXPECT_NE(std::string::npos, fires.errors.find("message:\\none")) << fires.errors;
    // Here the attribute is written kp:test. Were it ignored, the die would fire as one without a
    // test does, and the run would fail.
    Result passes = runSheet("<xsl:template match='/'><r>on<kp:die kp:test='count(in) = 2'>two</kp:die></r>"
                             "</xsl:template>");
    EXPECT_TRUE(passes.ok) << passes.errors;
    EXPECT_EQ("on", passes.text);
}

// The expression '1 div' lacks its right operand. It is compiled while the stylesheet loads, so
// getStylesheet already fails and no input is needed.
TEST_F(TemplateUtilsTest, ADieTestThatDoesNotCompileRefusesTheStylesheet) {
    dir.write("xsl/bad.xsl",
              "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" QXCP_XSL_NAMESPACE
              "' extension-element-prefixes='kp'><xsl:template match='/'><r><kp:die test='1 div'>x</kp:die></r>"
              "</xsl:template></xsl:stylesheet>");
    m_errors.text.clear();
    EXPECT_FALSE(op->getStylesheet("bad.xsl", dir.path() + "/xsl"));
    EXPECT_NE(std::string::npos, (m_errors.text + log.text()).find("xslPreElemDie : could not compile test expression '1 div'"))
        << m_errors.text << log.text();
}

}  // namespace
