// The regular-expression functions in real transformations of the "xslt"
// operator: tests, matches and replacements with their flags over Unicode
// text; compile and match failures (a bad pattern, a match beyond the
// matcher's complexity or stack bounds, bytes that are not UTF-8, a result
// no text can hold or too large to keep) as the warning, XPath error 12 and
// a failed transformation, with the operator serving the next page; the
// compiled-pattern cache; wrong argument counts.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "family_fixture.h"
#include "regex/regex_cache.h"
#include "regex/regex_operations.h"
#include "regex/regex_plain_format.h"
#include "regex/regex_syntax.h"
#include "regex/regex_traits.h"
#include "protocol/xml_owners.h"

namespace {

const char kStrings[] = "xmlns:str='http://exslt.org/strings'";

class RegexTest : public qxcp_test::FamilyTest {
protected:
    // The texts of the nodes an expression selects, each in brackets, with
    // the element's name and its parent's before a "=" when `names`.
    std::string nodes(const std::string& expression, bool names = false) {
        const std::string each = names ? "<xsl:value-of select=\"concat(name(), '/', name(..), '=', .)\"/>"
                                       : "<xsl:value-of select='.'/>";
        Result r = run("<xsl:for-each select=\"" + expression + "\">[" + each + "]</xsl:for-each>");
        EXPECT_TRUE(r.ok) << expression << ": " << r.errors;
        return r.text;
    }

    // `call` over an input <in> whose text is `bytes` exactly as given, as
    // when a page's data hands on bytes that no parser checked; through the
    // engine's transformation context, without the operator, whose input
    // messages are copies that a parser checked.
    Result runOver(const std::string& bytes, const std::string& call) {
        Result r;
        qxcp_test::Stylesheet sheet(qxcp_test::text_stylesheet("<xsl:value-of select=\"" + call + "\"/>"));
        if (!sheet.style) {
            ADD_FAILURE() << "no stylesheet for " << call;
            return r;
        }
        XmlDocOwner in(xmlNewDoc(BAD_CAST "1.0"));
        xmlNodePtr root = xmlNewDocNode(in.get(), nullptr, BAD_CAST "in", nullptr);
        xmlDocSetRootElement(in.get(), root);
        xmlNodeAddContentLen(root, BAD_CAST bytes.data(), static_cast<int>(bytes.size()));
        xsltTransformContextPtr ctxt = xslNewTransformContext(sheet.style, in.get(), nullptr);
        if (!ctxt) {
            ADD_FAILURE() << "no transformation context";
            return r;
        }
        xsltSetTransformErrorFunc(ctxt, &r.errors, qxcp_test::collect_xslt_error);
        XmlDocOwner out(xsltApplyStylesheetUser(sheet.style, in.get(), nullptr, nullptr, nullptr, ctxt));
        const int state = ctxt->state;
        xsltFreeTransformContext(ctxt);
        r.ok = out && state != XSLT_STATE_ERROR && state != XSLT_STATE_STOPPED;
        if (out) r.text = xml_text(XmlStringOwner(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(out.get()))));
        return r;
    }

    // The transformation failed with the report; the operator then serves
    // the next page.
    void expectReported(const Result& r, const std::string& reported, const std::string& what) {
        EXPECT_FALSE(r.ok) << what << " gave " << r.text.substr(0, 80);
        EXPECT_NE(r.errors.find(reported), std::string::npos) << what << ": " << r.errors;
        Result next = value("kp:re-test('next', '^n')");
        EXPECT_TRUE(next.ok && next.text == "true") << "after " << what << ": " << next.errors;
    }
};

TEST_F(RegexTest, TestsMatchesAndReplacesWithTheirFlags) {
    expectValues({
        {"kp:re-test('Hello', '^h')", "false"},
        {"kp:re-test('Hello', '^h', 'i')", "true"},
        {"kp:re-test('a&#10;b', '^b')", "false"},
        {"kp:re-test('a&#10;b', '^b', 'm')", "true"},
        {"kp:re-test('a&#10;b', 'a$', 'm')", "true"},
        // Letters apply in order; other letters change nothing.
        {"kp:re-test('Hello', '^h', 'xgi')", "true"},
        {"kp:re-test('Hello', 'l+')", "true"},
        {"kp:re-test('', '^$')", "true"},
        {"kp:re-replace('aaa', 'a', 'b')", "baa"},
        {"kp:re-replace('aaa', 'a', 'b', 'g')", "bbb"},
        {"kp:re-replace('aaa', 'A', 'b', 'ig')", "bbb"},
        {"kp:re-replace('2010-01-02', '(\\d+)-(\\d+)-(\\d+)', '$3.$2.$1')", "02.01.2010"},
        {"kp:re-replace('a-b', '[ab]', '($&amp;)', 'g')", "(a)-(b)"},
        {"kp:re-replace('abc', 'x', 'y', 'g')", "abc"},
        {"kp:re-replace('a&lt;b', '&lt;', '&amp;amp;')", "a&amp;b"},
    });
    EXPECT_EQ("[key=value][key][value]", nodes("kp:re-match('key=value', '(\\w+)=(\\w*)')"));
    // The empty group adds no element: positions do not tell group numbers.
    EXPECT_EQ("[key=][key]", nodes("kp:re-match('key=', '(\\w+)=(\\w*)')"));
    EXPECT_EQ("[b][b]", nodes("kp:re-match('abc', '(x)?(b)')"));
    EXPECT_EQ("[m/root=a&b]", nodes("kp:re-match('xa&amp;b', 'a.b')", true));
    EXPECT_EQ("", nodes("kp:re-match('abc', 'x')"));
    expectValues({{"count(kp:re-match('abc', 'x'))", "0"}, {"count(kp:re-match('abc', 'b', 'i'))", "1"}});
}

// Replacing every match: an empty match is taken once at each place and
// the search goes on past it; anchors and look-behind see the whole
// subject, not the rest after the last match.
TEST_F(RegexTest, EveryMatchIsReplacedOnceAcrossEmptyMatchesAndAnchors) {
    expectValues({
        {"kp:re-replace('abc', 'x*', '-', 'g')", "-a-b-c-"},
        {"kp:re-replace('a1b22', '\\d*', '&lt;$&amp;&gt;', 'g')", "<>a<1><>b<22><>"},
        {"kp:re-replace('ab', '', '/')", "/ab"},
        {"kp:re-replace('ab', '', '/', 'g')", "/a/b/"},
        {"kp:re-replace('aaa', '^a', 'b', 'g')", "baa"},
        {"kp:re-replace('abc', '\\b', '|', 'g')", "|abc|"},
        {"kp:re-replace('aXbX', '(?&lt;=X)', '-', 'g')", "aX-bX-"},
        {"kp:re-replace('a&#10;b', '^', '&gt;', 'gm')", ">a\n>b"},
        {"kp:re-replace('abcb', 'b', '', 'g')", "ac"},
        {"kp:re-replace('abcb', 'b', '')", "acb"},
    });
}

// A function's argument reads as its XPath string value whatever it is: a
// string, a node with one text, a node whose text is cut by a comment or an
// element, an attribute, a result tree, several nodes (the first), none,
// a number.
TEST_F(RegexTest, AnArgumentReadsAsItsStringValueWhateverItsKind) {
    const std::string tree =
        "<xsl:variable name='t'><e x='ab'>ab<xsl:comment>c</xsl:comment>ab</e><f>ab<g>ab</g></f><h>ab</h><h>x</h></xsl:variable>"
        "<xsl:variable name='n' select='exsl:node-set($t)'/>";
    const struct {
        const char* argument;
        const char* expected;
    } cases[] = {
        {"'aab'", "bbb"},       {"$n/h[1]", "bb"},    {"$n/e", "bbbb"},       {"$n/f", "bbbb"},
        {"$n/e/@x", "bb"},      {"$t", "bbbbbbbbbbx"}, {"$n/h", "bb"},        {"$n/none", ""},
        {"12.5", "12.5"},       {"$n/e/text()", "bb"},
    };
    for (const auto& c : cases) {
        const std::string call = std::string("kp:re-replace(") + c.argument + ", 'a', 'b', 'g')";
        Result r = run(tree + "<xsl:value-of select=\"" + call + "\"/>|<xsl:value-of select=\"kp:re-test(" +
                       c.argument + ", 'b')\"/>");
        EXPECT_TRUE(r.ok) << call << ": " << r.errors;
        const bool hasB = std::string(c.expected).find('b') != std::string::npos;
        EXPECT_EQ(std::string(c.expected) + "|" + (hasB ? "true" : "false"), r.text) << call;
    }
}

TEST_F(RegexTest, MatchesUnicodeCodePointsClassesAndCaseFolding) {
    expectValues({
        {"kp:re-test('ü', '^.$')", "true"},
        {"kp:re-test('日本', '^..$')", "true"},
        {"kp:re-test('ÄRGER', '^ärger$', 'i')", "true"},
        {"kp:re-test('ÄRGER', '^ärger$')", "false"},
        {"kp:re-test('Straße', '^\\w+$')", "true"},
        {"kp:re-test('١٢', '^\\d+$')", "true"},
        {"kp:re-test('x', '^\\p{Lu}')", "false"},
        {"kp:re-replace('grüße', '.', '[$&amp;]', 'g')", "[g][r][ü][ß][e]"},
        {"kp:re-replace('über', '^(.)', '\\u$1')", "Über"},
    });
    EXPECT_EQ("[日本語][本]", nodes("kp:re-match('x日本語x', '日(.)語')"));
}

// The matcher's traits answer ASCII from tables made from ICU's traits:
// every class the pattern syntax can name, alone and with another, and the
// case folding, must answer as ICU does for each ASCII character, and
// characters beyond ASCII still go to ICU.
TEST(RegexTraitsTest, AsciiAnswersAreIcusOwn) {
    const boost::icu_regex_traits icu;
    const RegexTraits fast;
    std::vector<RegexTraits::char_class_type> masks;
    for (const char* name : {"alnum", "alpha", "blank", "cntrl", "d", "digit", "graph", "h", "l", "lower", "print",
                             "punct", "s", "space", "u", "upper", "v", "w", "word", "xdigit", "unicode", "any",
                             "ascii", "Lu", "Ll", "Nd", "Pc", "Pd", "Sm", "Zs", "Cc", "Cn", "Letter", "Number",
                             "Punctuation", "Symbol", "Separator", "Other", "Assigned"}) {
        std::vector<UChar32> text(name, name + std::char_traits<char>::length(name));
        const RegexTraits::char_class_type mask = icu.lookup_classname(text.data(), text.data() + text.size());
        ASSERT_NE(0u, mask) << name;
        masks.push_back(mask);
    }
    const std::size_t named = masks.size();
    for (std::size_t i = 0; i < named; ++i)
        for (std::size_t j = i + 1; j < named; ++j) masks.push_back(masks[i] | masks[j]);
    for (UChar32 c = 0; c < 0x80; ++c) {
        for (RegexTraits::char_class_type mask : masks)
            ASSERT_EQ(icu.isctype(c, mask), fast.isctype(c, mask)) << "character " << c << ", mask " << mask;
        ASSERT_EQ(icu.translate_nocase(c), fast.translate(c, true)) << c;
        ASSERT_EQ(c, fast.translate(c, false));
    }
    for (UChar32 c : {0x80, 0xC4, 0xDF, 0x3A3, 0x661, 0x2028, 0x10400}) {
        for (RegexTraits::char_class_type mask : masks) ASSERT_EQ(icu.isctype(c, mask), fast.isctype(c, mask)) << c;
        ASSERT_EQ(icu.translate_nocase(c), fast.translate(c, true)) << c;
    }
}

// Each row's subject is put to several patterns in turn, and the next row
// brings a subject that may differ from the last in one byte only, or be
// the same text again.
TEST_F(RegexTest, EachCallMatchesTheSubjectItIsGiven) {
    const std::string page =
        "<xsl:for-each select=\"str:split('ab1 ab2 ab2 ab3 x abé4', ' ')\">"
        "<xsl:value-of select=\"concat(kp:re-test(., '2$'), ':', kp:re-match(., '(\\d)')[2], ':', "
        "kp:re-replace(., '^ab', 'X'), ':', kp:re-test(., '^\\w+$'), ';')\"/></xsl:for-each>";
    Result r = run(page, kStrings);
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("false:1:X1:true;true:2:X2:true;true:2:X2:true;false:3:X3:true;false::x:true;false:4:Xé4:true;",
              r.text);
}

// kp:re-match and kp:re-replace build their answers in buffers the thread
// keeps from call to call: each answer holds its own call's texts only,
// after an answer with more groups, a longer one or a decoded one.
TEST_F(RegexTest, EachAnswerHoldsOnlyItsOwnCallsTexts) {
    expectValues({
        {"concat(count(kp:re-match('a=b c', '(\\w)=(\\w) (c)')), '/', count(kp:re-match('xy', 'y')), '/', "
         "count(kp:re-match('q', 'z')), '/', count(kp:re-match('a=b', '(\\w)=(\\w)')))",
         "4/1/0/3"},
        {"concat(kp:re-match('\xC3\xA9=\xC3\xBC', '(\\w)=(\\w)')[3], '/', kp:re-match('a=b', '(\\w)=')[2], '/', "
         "count(kp:re-match('a=b', '(\\w)=')), '/', kp:re-match('\xC3\xA9', '.')[1])",
         "\xC3\xBC/a/2/\xC3\xA9"},
        {"concat(kp:re-replace('abcdef', 'b', 'XYZ'), '/', kp:re-replace('ab', 'b', ''), '/', "
         "kp:re-replace('\xC3\xA9t\xC3\xA9', 't', '-'), '/', kp:re-replace('x', 'y', 'z'))",
         "aXYZcdef/a/\xC3\xA9-\xC3\xA9/x"},
    });
}

// ASCII text against an ASCII pattern is matched byte by byte; it must
// answer exactly what matching over code points answers: classes and
// their names, case-blind sets and ranges, escapes for characters inside
// and beyond ASCII (the Kelvin sign folds to "k"), character names,
// equivalence classes, anchors, look-around, groups and the bounds of the
// matcher, for every operation.
TEST(RegexAsciiMatchingTest, AnswersAsMatchingOverCodePoints) {
    const char* const patterns[] = {
        "\\w+", "(\\w+)=(\\w*)", "^user-\\d+@", "\\bk\\w*\\b", "\\B.\\B", "[[:upper:]]+", "[[:lower:]]",
        "[^[:lower:] ]+", "\\p{Lu}\\p{Ll}+", "\\P{L}+", "[A-Z]+", "[a-f0-9]{2,}", "[Z-a]", "[\\x00-\\x1f]",
        "\\x{41}", "\\x{212A}", "\\x{e9}|o", "\\xE9?x", "[^\\x{100}]+", "\\N{LATIN SMALL LETTER K}",
        "\\N{KELVIN SIGN}", "[[.space.]]", "[[=a=]]+", "[[=k=]]", "\\h+", "\\v", "\\R", "\\s\\S", "\\X",
        "(?i)KEY", "(?i:k)e", "(a|b)\\1", "(?<=e)y", "(?<!k)e", "(?=\\d)\\d{2}", "(?>a+)b", "a++b",
        "(?<n>\\d+)-\\k<n>", "(\\d+)(?(1)-|x)", "(?x) k e y # comment", "\\Qa.b\\E", "^$", ".$", "^.",
        "\\A\\w|\\w\\z", "(a*)*b", "(x+x+)+y", "\\d+", "[\\w&&[^\\d]]+", "\\c@", "\\e|\\t", "(", "[a", "a{2,1}",
    };
    const char* const subjects[] = {
        "", "key=value K k", "user-12@example.com key=value12 2010-01-02", "AbcDEF ghi",
        "a\nb\r\nc\td\x0b" "e\x0c" "f", "aab aaaab 12-12 Key KEY kEy", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "a.b a-b \x01\x1f~\x7f",
    };
    const char* const flagSets[] = {"", "i", "m", "im"};
    const char* const formats[] = {"[$&]", "$2.$1", "", "x$0$0"};
    for (const char* pattern : patterns)
        for (const char* flagText : flagSets)
            for (const char* subject : subjects) {
                const std::string flags(flagText);
                const std::string where = std::string("/") + pattern + "/" + flags + " over \"" + subject + "\"";
                RegexFailure fastFailure, slowFailure;

                bool fastFound = false, slowFound = false;
                const bool fastTest = regexTest(subject, pattern, regexSyntax(flags, false), fastFound, fastFailure);
                const bool slowTest = regexTest(subject, pattern, regexSyntax(flags, false), slowFound, slowFailure,
                                                RegexMatching::CodePoints);
                ASSERT_EQ(slowTest, fastTest) << "test " << where << ": " << slowFailure.message;
                EXPECT_EQ(slowFound, fastFound) << "test " << where;
                EXPECT_EQ(slowFailure.code, fastFailure.code) << "test " << where;

                std::vector<std::string> fastTexts, slowTexts;
                const bool fastMatch =
                    regexFirstMatch(subject, pattern, regexSyntax(flags, true), fastTexts, fastFailure);
                const bool slowMatch = regexFirstMatch(subject, pattern, regexSyntax(flags, true), slowTexts,
                                                       slowFailure, RegexMatching::CodePoints);
                ASSERT_EQ(slowMatch, fastMatch) << "match " << where;
                EXPECT_EQ(slowTexts, fastTexts) << "match " << where;

                for (const char* format : formats)
                    for (bool all : {false, true}) {
                        std::string fastResult, slowResult;
                        const bool fastReplace = regexReplace(subject, pattern, regexSyntax(flags, true), format, all,
                                                              fastResult, fastFailure);
                        const bool slowReplace = regexReplace(subject, pattern, regexSyntax(flags, true), format, all,
                                                              slowResult, slowFailure, RegexMatching::CodePoints);
                        ASSERT_EQ(slowReplace, fastReplace) << "replace " << where << " by " << format;
                        EXPECT_EQ(slowResult, fastResult) << "replace " << where << " by " << format;
                    }
            }
}

// The thread keeps a match for each count of groups, and one shared by the
// largest counts: calls that go up and down in groups, over bytes and over
// code points, each answer with their own groups only, none left from a
// former call with more, whichever match they share.
TEST(RegexMatchReuseTest, EachCountOfGroupsAnswersItsOwnGroups) {
    const std::string letters = "abcdefghij";
    // Over bytes, then with a character beyond ASCII after the letters.
    for (const char* tail : {"", "\xC3\xA9"}) {
        const std::string subject = letters + tail;
        for (int groups : {9, 0, 3, 8, 1, 7, 2, 9, 3, 0, 8}) {
            std::string pattern;
            std::vector<std::string> expected{letters.substr(0, static_cast<std::size_t>(groups) + 1)};
            for (int g = 0; g < groups; ++g) {
                pattern += "(" + letters.substr(static_cast<std::size_t>(g), 1) + ")";
                expected.push_back(letters.substr(static_cast<std::size_t>(g), 1));
            }
            pattern += letters.substr(static_cast<std::size_t>(groups), 1);
            const std::string where = pattern + " over " + subject;
            for (RegexMatching matching : {RegexMatching::Fastest, RegexMatching::CodePoints}) {
                RegexFailure failure;
                bool found = false;
                ASSERT_TRUE(regexTest(subject, pattern, regexSyntax("", false), found, failure, matching)) << where;
                EXPECT_TRUE(found) << where;
                std::vector<std::string> texts;
                ASSERT_TRUE(regexFirstMatch(subject, pattern, regexSyntax("", true), texts, failure, matching))
                    << where;
                EXPECT_EQ(expected, texts) << where;
                std::string replaced;
                ASSERT_TRUE(regexReplace(subject, pattern, regexSyntax("", true), "<$1$7$8$9>", true, replaced,
                                         failure, matching))
                    << where;
                const auto group = [&](int g) { return g <= groups ? expected[static_cast<std::size_t>(g)] : ""; };
                EXPECT_EQ("<" + group(1) + group(7) + group(8) + group(9) + ">" +
                              subject.substr(static_cast<std::size_t>(groups) + 1),
                          replaced)
                    << where;
            }
        }
    }
}

// A replacement that only copies ASCII and names groups is written
// without the library's formatter: it must write what the library writes
// for every way a "$" reads (a group beyond the pattern's or one that took
// no part writes nothing, a "$" that ends the format stays), over bytes and
// over code points. Every other format is left to the library.
TEST(RegexPlainFormatTest, WritesWhatTheLibrarysFormatterWrites) {
    struct Format {
        const char* text;
        bool plain;
    };
    const Format formats[] = {
        {"$3.$2.$1", true}, {"[$&]", true},  {"$0$0", true},       {"$", true},    {"a$", true},
        {"$$", true},       {"$$1", true},   {"$&$", true},        {"$12", true},  {"$1x2", true},
        {"$01", true},      {"", true},      {"$123456789", true}, {"keep", true}, {"$1234567890", false},
        {"${1}x", false},   {"$+", false},   {"$`|$'", false},     {"$x", false},  {"$MATCH", false},
        {"\\1", false},     {"\xc3\xa9$1", false},
    };
    const char* const subjects[] = {"user-17@example.com 2010-01-18", "2010-01-18", "xx", "",
                                    "\xc3\xa9 12-3-45 \xc3\xbc"};
    const char* const patterns[] = {"(\\d+)-(\\d+)-(\\d+)", "(\\w)(x)?", "x*", "(a)|(\\d)"};
    for (const Format& format : formats) {
        EXPECT_EQ(format.plain, regexIsPlainFormat(format.text)) << format.text;
        for (const char* pattern : patterns)
            for (const char* subject : subjects)
                for (bool all : {false, true}) {
                    const std::string where = std::string(format.text) + " for /" + pattern + "/ over \"" + subject +
                                              "\"" + (all ? " (all)" : "");
                    std::string fastResult, slowResult;
                    RegexFailure fastFailure, slowFailure;
                    const bool fast = regexReplace(subject, pattern, regexSyntax("", true), format.text, all,
                                                   fastResult, fastFailure);
                    const bool slow = regexReplace(subject, pattern, regexSyntax("", true), format.text, all,
                                                   slowResult, slowFailure, RegexMatching::CodePoints);
                    ASSERT_TRUE(fast && slow) << where << ": " << fastFailure.message << slowFailure.message;
                    EXPECT_EQ(slowResult, fastResult) << where;
                }
    }
}

// The thread remembers whether its last replacement was plain: formats of
// one length in turn, plain or not, each write what the library writes,
// and so do ones too long to be remembered.
TEST(RegexPlainFormatTest, EachReplacementIsReadAsItsOwnFormat) {
    const std::string longPlain = std::string(300, 'x') + "$1";
    const std::string longOther = std::string(300, 'x') + "$+";
    const std::string formats[] = {"$2.$1", "$+.$1", "$2.$1", "\\2.$1", "$2.\xc3\xa9", "$2.$1", longPlain,
                                   longOther, longPlain, "$+.$1", "$2.$1"};
    const std::string subject = "user-17@example.com 2010-01-18";
    for (const std::string& format : formats) {
        std::string fastResult, slowResult;
        RegexFailure fastFailure, slowFailure;
        ASSERT_TRUE(regexReplace(subject, "(\\d+)-(\\d+)", regexSyntax("", true), format, true, fastResult,
                                 fastFailure));
        ASSERT_TRUE(regexReplace(subject, "(\\d+)-(\\d+)", regexSyntax("", true), format, true, slowResult,
                                 slowFailure, RegexMatching::CodePoints));
        EXPECT_EQ(slowResult, fastResult) << format;
    }
}

TEST_F(RegexTest, AWrongArgumentCountFailsTheTransformation) {
    expectFailures({
        {"kp:re-test('a')", "kp:re-test() : invalid number of args 1"},
        {"kp:re-test('a', 'b', 'c', 'd')", "kp:re-test() : invalid number of args 4"},
        {"kp:re-match('a')", "kp:re-match() : invalid number of args 1"},
        {"kp:re-match('a', 'b', 'c', 'd')", "kp:re-match() : invalid number of args 4"},
        {"kp:re-replace('a', 'b')", "kp:re-replace() : invalid number of args 2"},
        {"kp:re-replace('a', 'b', 'c', 'd', 'e')", "kp:re-replace() : invalid number of args 5"},
    });
}

TEST_F(RegexTest, APatternThatDoesNotCompileIsReported) {
    expectFailures({
        {"kp:re-test('x', '(')", "kp:re-test() : regex \"(\", code 8, message Unmatched marking parenthesis"},
        {"kp:re-match('x', '[a')", "kp:re-match() : regex \"[a\", code 7, message "},
        {"kp:re-replace('x', 'a{2,1}', 'b')", "kp:re-replace() : regex \"a{2,1}\", code 10, message "},
        {"kp:re-test('x', '*')", "kp:re-test() : regex \"*\", code 13, message "},
        // A lone escape at the end, also inside a set, where the matcher's
        // parser would read past the pattern.
        {"kp:re-test('x', 'a\\')", "kp:re-test() : regex \"a\\\", code 5, message "},
        {"kp:re-test('x', '(\\w+[=(\\')", "kp:re-test() : regex \"(\\w+[=(\\\", code 5, message "},
        {"kp:re-test('x', '[a\\\\\\')", "kp:re-test() : regex \"[a\\\\\\\", code 5, message "},
        // Sets left open, which the parser would also read past.
        {"kp:re-test('x', '[01ips2nare-m')", "kp:re-test() : regex \"[01ips2nare-m\", code 7, message "},
        {"kp:re-test('x', 'a[[:alpha:]')", "kp:re-test() : regex \"a[[:alpha:]\", code 7, message "},
        {"kp:re-test('x', '[]')", "kp:re-test() : regex \"[]\", code 7, message "},
    });
    // The same bad pattern again: still reported, never served from the
    // cache as if it had compiled.
    expectReported(value("kp:re-test('x', '(')"), "regex \"(\", code 8", "the bad pattern again");
}

// The matcher gives up a match whose backtracking grows beyond its bounds
// by throwing; the call answers the failure and the operator lives on.
TEST_F(RegexTest, AMatchBeyondTheMatchersBoundsIsReported) {
    const std::string as(40, 'a');
    expectReported(value("kp:re-test('" + as + "', '(a*)*b')"),
                   "kp:re-test() : regex \"(a*)*b\", code 18, message The complexity of matching", "(a*)*b");
    expectReported(value("kp:re-replace('" + as + "', '(a|a)*b', 'x')"),
                   "kp:re-replace() : regex \"(a|a)*b\", code 19, message ", "(a|a)*b");
}

// Bytes from a page's data that are not UTF-8 never reach the matcher: it
// would throw on some and read an overlong "/" as a slash.
TEST_F(RegexTest, TextThatIsNotUtf8IsReported) {
    struct Case {
        std::string bytes;
        std::string call;
        std::string reported;
    } cases[] = {
        {"\xFF", "kp:re-test(string(/in), 'a')", "kp:re-test() : regex \"a\", code 21, message the subject is not UTF-8"},
        {"\xC0\xAF", "kp:re-test(string(/in), '/')", "regex \"/\", code 21, message the subject is not UTF-8"},
        {"a\xE2\x82", "kp:re-match(string(/in), 'a')", "regex \"a\", code 21, message the subject is not UTF-8"},
        {"\xED\xA0\x80", "kp:re-match(string(/in), '.')", "regex \".\", code 21, message the subject is not UTF-8"},
        {"\xC3(", "kp:re-test('a', string(/in))", "regex \"\\xC3(\", code 2, message the pattern is not UTF-8"},
        {"\xF5\x80\x80\x80", "kp:re-replace('a', 'a', string(/in))",
         "regex \"a\", code 21, message the replacement is not UTF-8"},
    };
    for (const Case& c : cases) expectReported(runOver(c.bytes, c.call), c.reported, c.call);
    // The same calls over UTF-8 input work.
    Result good = runOver("ü/", "kp:re-replace(string(/in), '/', '\\\\')");
    EXPECT_TRUE(good.ok) << good.errors;
    EXPECT_EQ("ü\\", good.text);
}

// Escapes of the replacement can make characters no XPath string holds: a
// NUL would silently cut the result, a surrogate is not UTF-8.
// A thread reads a pattern it used lately without checking it again: a
// pattern that is not UTF-8 is reported even right after the valid one it
// starts or ends like, under the same flags.
TEST_F(RegexTest, APatternNotUtf8IsReportedAfterOneItStartsLike) {
    const char* const patterns[] = {"\xC3\xA9\xC3", "\xC3", "\xA9"};
    for (const char* bytes : patterns) {
        const std::string call = "concat(kp:re-test('\xC3\xA9', '\xC3\xA9'), kp:re-test('\xC3\xA9', string(/in)))";
        expectReported(runOver(bytes, call), "code 2, message the pattern is not UTF-8", bytes);
    }
}

TEST_F(RegexTest, AReplacementMakingACharacterTextCannotHoldIsReported) {
    for (const char* call : {"kp:re-replace('abc', 'b', '\\0')", "kp:re-replace('abc', 'b', '\\x{0}')",
                             "kp:re-replace('abc', 'b', '\\x{D800}')", "kp:re-replace('abc', 'b', '\\x{110000}')"})
        expectReported(value(call), "kp:re-replace() : regex \"b\", code 5, message ", call);
    expectValues({{"kp:re-replace('abc', 'b', '\\x{e9}\\n')", "aé\nc"}});
}

TEST_F(RegexTest, LongTextIsMatchedAndAResultBeyondTheBoundIsReported) {
    // A million characters (one padding holds at most 100,000).
    std::string mb = "concat(";
    for (int i = 0; i < 10; ++i) mb += std::string(i ? ", " : "") + "str:padding(100000, 'a')";
    mb += ")";
    auto valueOf = [&](const std::string& expression) {
        return run("<xsl:value-of select=\"" + expression + "\"/>", kStrings);
    };
    struct Case {
        std::string expression;
        std::string expected;
    } cases[] = {
        {"kp:re-test(" + mb + ", 'a$')", "true"},
        {"string-length(kp:re-match(" + mb + ", '^a+$'))", "1000000"},
        {"string-length(kp:re-replace(" + mb + ", 'a', 'bb', 'g'))", "2000000"},
        {"kp:re-test('x', " + mb + ")", "false"},
    };
    for (const Case& c : cases) {
        Result r = valueOf(c.expression);
        EXPECT_TRUE(r.ok) << c.expression << ": " << r.errors;
        EXPECT_EQ(c.expected, r.text.substr(0, 80)) << c.expression;
    }
    // 20 bytes for each of a million matches; twenty groups each holding
    // the whole megabyte.
    expectReported(valueOf("kp:re-replace(" + mb + ", 'a', str:padding(20, 'b'), 'g')"),
                   "kp:re-replace() : regex \"a\", code 12, message the result exceeds 16777216 bytes",
                   "a replacement of 20 MB");
    expectReported(valueOf("count(kp:re-match(" + mb + ", str:padding(160, '(?=(a*))')))"),
                   "kp:re-match() : regex \"(?=(a*))(?=(a*))", "a match of 20 MB");
}

TEST_F(RegexTest, APatternIsCompiledOncePerProcessNotPerRow) {
    RegexCache& cache = RegexCache::instance();
    const std::string page =
        "<xsl:for-each select=\"str:split(str:padding(1000, 'x'), '')\">"
        "<xsl:if test=\"kp:re-test(concat('row-', position()), '^row-\\d+$')\">1</xsl:if></xsl:for-each>";
    const unsigned long before = cache.compilations();
    Result r = run(page, kStrings);
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(std::string(1000, '1'), r.text);
    EXPECT_EQ(1u, cache.compilations() - before);
    // The next page finds it too; other flags are another pattern.
    ASSERT_TRUE(run(page, kStrings).ok);
    EXPECT_EQ(1u, cache.compilations() - before);
    expectValues({{"kp:re-test('ROW-1', '^row-\\d+$', 'i')", "true"}});
    EXPECT_EQ(2u, cache.compilations() - before);
}

// One pattern text under other flags, and a pattern used again after more
// patterns than a thread keeps at hand, are found as what they are.
TEST_F(RegexTest, RecentPatternsAreFoundWithTheirOwnFlags) {
    std::string page;
    for (int round = 0; round < 3; ++round) {
        page += "<xsl:value-of select=\"concat(kp:re-test('ABC', 'abc'), kp:re-test('ABC', 'abc', 'i'), "
                "kp:re-replace('a-A', 'a', 'x', 'gi'), kp:re-replace('a-A', 'a', 'x', 'g'))\"/>;";
        for (int other = 0; other < 12; ++other)
            page += "<xsl:value-of select=\"kp:re-test('k" + std::to_string(other) + "', '^k" +
                    std::to_string(other) + "$')\"/>";
        page += ";";
    }
    Result r = run(page, kStrings);
    ASSERT_TRUE(r.ok) << r.errors;
    std::string row = "falsetruex-xx-A;";
    for (int other = 0; other < 12; ++other) row += "true";
    EXPECT_EQ(row + ";" + row + ";" + row + ";", r.text);
}

TEST_F(RegexTest, TheCacheKeepsABoundedNumberOfRecentPatterns) {
    RegexCache& cache = RegexCache::instance();
    auto compiles = [&](const std::string& expression) {
        const unsigned long before = cache.compilations();
        Result r = run("<xsl:value-of select=\"" + expression + "\"/>", kStrings);
        EXPECT_TRUE(r.ok) << expression << ": " << r.errors;
        return cache.compilations() - before;
    };
    const unsigned long distinct = RegexCache::kCapacity + 50;
    const std::string many = "count(str:split(str:padding(" + std::to_string(distinct) +
                             ", 'x'), '')[kp:re-test('x', concat('^bound-', position()))])";
    EXPECT_EQ(distinct, compiles(many));
    EXPECT_LE(cache.size(), RegexCache::kCapacity);
    // The most recent is still there, the first was dropped.
    EXPECT_EQ(0u, compiles("kp:re-test('x', '^bound-" + std::to_string(distinct) + "')"));
    EXPECT_EQ(1u, compiles("kp:re-test('x', '^bound-1')"));
    // A pattern longer than the cache keeps is compiled for each call.
    const std::string longPattern = "str:padding(" + std::to_string(RegexCache::kLongestKept + 1) + ", 'y')";
    EXPECT_EQ(1u, compiles("kp:re-test('x', " + longPattern + ")"));
    EXPECT_EQ(1u, compiles("kp:re-test('x', " + longPattern + ")"));
    EXPECT_LE(cache.size(), RegexCache::kCapacity);
}

}  // namespace
