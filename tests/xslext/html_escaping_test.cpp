// kp:html-escape and kp:html-unescape in real transformations: the
// defaults, each option and its "no-" form, the one-pass entity rule, the
// backslash rule, option lists that cannot be read and argument counts.
// Expressions sit in a select attribute, so "<", "&" and the double quote
// are written as XML escapes there.
#include <string>

#include "family_fixture.h"

namespace {

// The text <>&'"\ with both quotes (XPath needs a concat for that).
const std::string kAll = "concat('&lt;&gt;&amp;', &quot;'&quot;, '&quot;\\')";

class HtmlEscapingTest : public qxcp_test::FamilyTest {
protected:
    // The string length of `call` applied to the text of `body` (a big
    // text that is better kept out of an attribute).
    Result lengthOf(const std::string& call, const std::string& text) {
        return run("<xsl:variable name='t'>" + text + "</xsl:variable><xsl:value-of select=\"string-length(" + call +
                   ")\"/>");
    }
};

TEST_F(HtmlEscapingTest, EscapesTheSelectedCharacters) {
    expectValues({
        {"kp:html-escape(&quot;a&lt;b &amp; 'c'&quot;)", "a&lt;b &amp; 'c'"},
        {"kp:html-escape(&quot;a&lt;b &amp; 'c'&quot;, 'escape-all')", "a&lt;b &amp; \\'c\\'"},
        {"kp:html-escape(&quot;a&lt;b &amp; 'c'&quot;, '')", "a<b & 'c'"},
        {"kp:html-escape(" + kAll + ", 'escape-quote')", "<>&\\'\"\\"},
        {"kp:html-escape(" + kAll + ", 'escape-dquote')", "<>&'\\\"\\"},
        {"kp:html-escape(" + kAll + ", 'escape-quotes')", "<>&\\'\\\"\\"},
        {"kp:html-escape(" + kAll + ", 'escape-amp')", "<>&amp;'\"\\"},
        {"kp:html-escape(" + kAll + ", 'escape-ltgt')", "&lt;&gt;&'\"\\"},
        {"kp:html-escape(" + kAll + ", 'escape-backslash')", "<>&'\"\\\\"},
        // Later items override earlier ones; a value after "=" is ignored.
        {"kp:html-escape(&quot;&lt;'\\&quot;, 'escape-all,no-escape-backslash')", "&lt;\\'\\"},
        {"kp:html-escape(&quot;&lt;'\\&quot;, 'no-escape-all,escape-quote=x')", "<\\'\\"},
        // Characters beyond ASCII pass whole.
        {"kp:html-escape('\xc3\xa9&lt;\xe2\x82\xac')", "\xc3\xa9&lt;\xe2\x82\xac"},
    });
}

// Short texts are escaped in one pass on the stack, long ones measured
// first: texts on both sides of the bound, every escaped character in them
// and each byte of a two-byte character, come out alike.
TEST_F(HtmlEscapingTest, ShortAndLongTextsEscapeAlike) {
    // 8 bytes: < & ' " \ é x
    const std::string unit = "&lt;&amp;'\"\\\xc3\xa9x";
    const std::string escaped = "&lt;&amp;\\'\\\"\\\\\xc3\xa9x";
    for (const std::string prefix : {"", "y"}) {
        for (int units : {31, 32, 33, 100}) {
            std::string text = prefix, expected = prefix;
            for (int i = 0; i < units; ++i) text += unit, expected += escaped;
            Result r = run("<xsl:variable name='t'>" + text +
                           "</xsl:variable><xsl:value-of select=\"kp:html-escape($t, 'escape-all')\"/>");
            EXPECT_TRUE(r.ok) << r.errors;
            EXPECT_EQ(expected, r.text) << prefix.size() + 8 * units << " bytes";
        }
    }
}

TEST_F(HtmlEscapingTest, UnescapesEntitiesOnceAndBackslashes) {
    expectValues({
        {"kp:html-unescape('&amp;amp;amp;')", "&amp;"},
        {"kp:html-unescape('&amp;lt;&amp;gt;&amp;apos;')", "<>&apos;"},
        {"kp:html-unescape('&amp;apos;&amp;quot;', 'unescape-quotes')", "'\""},
        {"kp:html-unescape('&amp;amp;lt;', 'unescape-all')", "&lt;"},
        {"kp:html-unescape('&amp;&amp;amp;&amp;amp', 'unescape-amp')", "&&&amp"},
        {"kp:html-unescape('&amp;copy;&amp;#60;', 'unescape-all')", "&copy;&#60;"},
        {"kp:html-unescape('\\\\n', 'unescape-backslash')", "\\n"},
        {"kp:html-unescape(&quot;\\'x\\&quot;, 'unescape-backslash')", "'x"},
        {"kp:html-unescape('\\\\\\\\\\', 'unescape-backslash')", "\\\\"},
        // Entities go first, so a backslash before one is removed after it.
        {"kp:html-unescape('\\&amp;lt;', 'unescape-all')", "<"},
        {"kp:html-unescape('a\\b&amp;lt;', '')", "a\\b&lt;"},
        {"kp:html-unescape('a\\b', 'unescape-all,no-unescape-backslash')", "a\\b"},
        {"kp:html-unescape('\xc3\xa9\\\xc3\xa9', 'unescape-backslash')", "\xc3\xa9\xc3\xa9"},
    });
}

TEST_F(HtmlEscapingTest, BadOptionListsAndArgumentCountsFail) {
    expectFailures({
        {"kp:html-escape('a', 'escape-quote,')", "kp:html-escape() : invalid option(s)"},
        {"kp:html-escape('a', 'escape-quote,,escape-amp')", "kp:html-escape() : invalid option(s)"},
        {"kp:html-escape('a', ',')", "kp:html-escape() : invalid option(s)"},
        {"kp:html-escape('a', 'unescape-amp')", "invalid option: unescape-amp"},
        {"kp:html-unescape('a', 'escape-amp')", "kp:html-unescape() : invalid option(s)"},
        {"kp:html-unescape('a', 'no-bogus')", "invalid option: no-bogus"},
        {"kp:html-escape()", "kp:html-escape() : invalid number of args 0"},
        {"kp:html-escape('a', '', '')", "kp:html-escape() : invalid number of args 3"},
        {"kp:html-unescape()", "kp:html-unescape() : invalid number of args 0"},
        {"kp:html-unescape('a', '', '')", "kp:html-unescape() : invalid number of args 3"},
    });
}

TEST_F(HtmlEscapingTest, OtherTypesAreReadAsStrings) {
    expectValues({
        {"kp:html-escape(1 &lt; 2)", "true"},
        {"kp:html-escape(/in)", ""},
        {"kp:html-unescape(12.5, 'unescape-all')", "12.5"},
    });
}

TEST_F(HtmlEscapingTest, MegabyteTextsAreHandledWhole) {
    const std::string backslashes(1 << 20, '\\');
    Result r = lengthOf("kp:html-unescape(string($t), 'unescape-all')", backslashes);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(std::to_string(backslashes.size() / 2), r.text);

    std::string entities;
    while (entities.size() < (1 << 20)) entities += "&amp;amp;";
    r = lengthOf("kp:html-unescape(string($t))", entities);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(std::to_string(entities.size() / 9), r.text);

    r = lengthOf("kp:html-escape(string($t), 'escape-all')", backslashes);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(std::to_string(backslashes.size() * 2), r.text);
}

}  // namespace
