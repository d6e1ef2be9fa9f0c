// kp:explode-dn and kp:escape-dn-attribute in real transformations: the
// shape of the exploded document, every form of value, the names that do
// not parse, escapes that would put a NUL or broken UTF-8 into a value,
// the escaping rules, the round trip and argument counts.
#include <string>

#include "distinguished_names/dn_escape.h"
#include "distinguished_names/dn_plain_runs.h"
#include "distinguished_names/utf8_sequences.h"
#include "family_fixture.h"

namespace {

class DistinguishedNamesTest : public qxcp_test::FamilyTest {
protected:
    // The name as element text, so any character can be written.
    static std::string asText(const std::string& name) {
        std::string out;
        for (char c : name) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '\r')
                out += "&#13;";
            else
                out += c;
        }
        return out;
    }

    // kp:explode-dn of `name`, written as "[type=value;...]" per RDN.
    Result exploded(const std::string& name) {
        return run("<xsl:variable name='n'>" + asText(name) +
                   "</xsl:variable>"
                   "<xsl:for-each select='kp:explode-dn(string($n))'>[<xsl:for-each select='attribute'>"
                   "<xsl:value-of select='type'/>=<xsl:value-of select='value'/>;</xsl:for-each>]</xsl:for-each>");
    }

    struct ExplodeCase {
        std::string name;
        std::string expected;
    };
    void expectExploded(std::initializer_list<ExplodeCase> cases) {
        for (const ExplodeCase& c : cases) {
            Result r = exploded(c.name);
            EXPECT_TRUE(r.ok) << c.name << ": " << r.errors;
            EXPECT_EQ(c.expected, r.text) << c.name;
        }
    }
    // Each name is refused with "invalid dn format <name>".
    void expectRefused(std::initializer_list<std::string> names) {
        for (const std::string& name : names) {
            Result r = exploded(name);
            EXPECT_FALSE(r.ok) << name << " gave " << r.text;
            EXPECT_NE(r.errors.find("kp:explode-dn() : invalid dn format " + name), std::string::npos)
                << name << ": " << r.errors;
        }
    }
};

TEST_F(DistinguishedNamesTest, ExplodesIntoRdnsAndAttributes) {
    expectExploded({
        {"cn=John Smith,ou=Sales", "[cn=John Smith;][ou=Sales;]"},
        {"cn=a+sn=b,o=x", "[cn=a;sn=b;][o=x;]"},
        {"cn=a\\,b", "[cn=a,b;]"},
        {"cn=\\41", "[cn=A;]"},
        {"cn=#4142", "[cn=AB;]"},
        {"cn=#4a4B", "[cn=JK;]"},
        {"1.2.3=x", "[1.2.3=x;]"},
        {"cn=x ", "[cn=x ;]"},
        {"cn", "[cn=;]"},
        {"cn=", "[cn=;]"},
        {"cn=a+", "[cn=a;=;]"},
        {"cn=a,", "[cn=a;][=;]"},
        {"cn=,o=", "[cn=;][o=;]"},
        {"x-1=\\#\\+\\,\\;\\<\\=\\>\\\\\\\"", "[x-1=#+,;<=>\\\";]"},
        {"cn=\"a,b+c;d\\\"e\"", "[cn=a,b+c;d\"e;]"},
        {"cn=\"open, at the end", "[cn=open, at the end;]"},
        {"cn=\"\",o=b", "[cn=;][o=b;]"},
        {"cn=a\tb,o=c\rd ,l=e", "[cn=a\tb;][o=c\rd ;][l=e;]"},
        {"cn=\xc3\xa9t\xc3\xa9", "[cn=\xc3\xa9t\xc3\xa9;]"},
        // Escapes spelling one UTF-8 character across several pairs.
        {"cn=\\C3\\A9", "[cn=\xc3\xa9;]"},
        {"cn=#E282AC", "[cn=\xe2\x82\xac;]"},
        {"cn=\\F0\\9F\\98\\80", "[cn=\xf0\x9f\x98\x80;]"},
    });
}

TEST_F(DistinguishedNamesTest, TheResultIsTheRdnElementsOfOneDocument) {
    expectValues({
        {"count(kp:explode-dn('cn=a+sn=b,o=x'))", "2"},
        {"count(kp:explode-dn('cn=a+sn=b,o=x')[1]/attribute)", "2"},
        {"name(kp:explode-dn('cn=a'))", "rdn"},
        {"name(kp:explode-dn('cn=a')/..)", "root"},
        {"count(kp:explode-dn('cn=a,o=b')/../..)", "1"},
        {"count(kp:explode-dn('cn=a')/attribute/*)", "2"},
        {"exsl:object-type(kp:explode-dn(''))", "node-set"},
        {"count(kp:explode-dn(''))", "0"},
        {"count(kp:explode-dn(/in))", "0"},
    });
}

// One page exploding names of every shape in turn, larger and smaller:
// each result holds its own name's parts and nothing of the names before
// it.
TEST_F(DistinguishedNamesTest, NamesExplodedInTurnHoldOnlyTheirOwnParts) {
    Result r = run(
        "<xsl:for-each select=\"str:split('cn=a+sn=b+uid=c,o=x,c=de|cn=z|o=#41,l=y|1.2=v+cn=\\2C|cn=q', '|')\">"
        "<xsl:for-each select='kp:explode-dn(string(.))'>[<xsl:for-each select='attribute'>"
        "<xsl:value-of select='type'/>=<xsl:value-of select='value'/>;</xsl:for-each>]</xsl:for-each>|"
        "</xsl:for-each>"
        "<xsl:for-each select=\"kp:explode-dn('cn=w')\">[<xsl:value-of select='count(attribute)'/>]</xsl:for-each>",
        "xmlns:str='http://exslt.org/strings'");
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("[cn=a;sn=b;uid=c;][o=x;][c=de;]|[cn=z;]|[o=A;][l=y;]|[1.2=v;cn=,;]|[cn=q;]|[1]", r.text);
}

TEST_F(DistinguishedNamesTest, NamesThatDoNotParseAreRefused) {
    expectRefused({
        "cn=#414", "cn=#", "cn=#41x", "1.2.=x", "1..2=x", ".1=x", "cn=a, o=b", " cn=a", "cn=a;o=b",
        "cn=a=b", "cn=a#b", "cn=a<b", "cn=a\"b", "cn=\"a\"b", "cn=\"a\" ", "cn=a\\ b", "cn=a\\", "cn=a\\4",
        "cn=a\\4g", "cn=a\\x", ",cn=a", "+cn=a", "cn=a,,o=b", "cn=a++", "c_n=a", "cn:a", "-cn=a",
    });
}

// An escape spells any byte; a value must still be text: no NUL, nothing
// that is not UTF-8.
TEST_F(DistinguishedNamesTest, EscapesThatWouldBreakTheTextAreRefused) {
    expectRefused({
        "cn=\\00", "cn=a\\00b", "cn=#00", "cn=#410042", "cn=\"\\00\"", "o=x,cn=a+sn=\\00",
        "cn=\\C3", "cn=\\C3a", "cn=#C3", "cn=\\FF", "cn=\\80", "cn=\\C0\\80", "cn=\\E0\\80\\80",
        "cn=\\ED\\A0\\80", "cn=\\F4\\90\\80\\80", "cn=\\F0\\9F\\98",
    });
}

TEST_F(DistinguishedNamesTest, EscapesAttributeValues) {
    expectValues({
        {"kp:escape-dn-attribute(' a#b ')", "\\ a\\#b\\ "},
        {"kp:escape-dn-attribute('x=1')", "x\\=1"},
        {"kp:escape-dn-attribute(' ')", "\\ "},
        {"kp:escape-dn-attribute('a b')", "a b"},
        {"kp:escape-dn-attribute('#+,;&lt;=&gt;\\&quot;')", "\\#\\+\\,\\;\\<\\=\\>\\\\\\\""},
        {"kp:escape-dn-attribute('\xc3\xa9=\xe2\x82\xac')", "\xc3\xa9\\=\xe2\x82\xac"},
        {"kp:escape-dn-attribute(12)", "12"},
        {"exsl:object-type(kp:escape-dn-attribute(''))", "node-set"},
        {"exsl:object-type(kp:escape-dn-attribute('a'))", "string"},
        // What it escapes, kp:explode-dn reads back (but for edge spaces).
        {"kp:explode-dn(concat('cn=', kp:escape-dn-attribute('a,b+c;d&lt;e&gt;f=g#h\\i&quot;j')))/attribute/value",
         "a,b+c;d<e>f=g#h\\i\"j"},
    });
    // A backslash before a space is no pair, so an edge space does not
    // read back.
    expectFailures({{"kp:explode-dn(concat('cn=', kp:escape-dn-attribute(' a')))", "invalid dn format cn=\\ a"}});
}

TEST_F(DistinguishedNamesTest, ArgumentCountsAreChecked) {
    expectFailures({
        {"kp:explode-dn()", "kp:explode-dn() : invalid number of args 0"},
        {"kp:explode-dn('cn=a', 'o=b')", "kp:explode-dn() : invalid number of args 2"},
        {"kp:escape-dn-attribute()", "kp:escape-dn-attribute() : invalid number of args 0"},
        {"kp:escape-dn-attribute('a', 'b')", "kp:escape-dn-attribute() : invalid number of args 2"},
    });
}

TEST_F(DistinguishedNamesTest, MegabyteNamesAreHandledWhole) {
    const std::string big(1 << 20, 'x');
    Result r = run("<xsl:variable name='n'>cn=" + big +
                   "</xsl:variable><xsl:value-of select='string-length(kp:explode-dn(string($n))/attribute/value)'/>"
                   "<xsl:value-of select=\"string-length(kp:escape-dn-attribute(string($n)))\"/>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(std::to_string(big.size()) + std::to_string(big.size() + 4), r.text);

    std::string rdns;
    while (rdns.size() < (1 << 18)) rdns += "cn=a+o=\\41,";
    rdns += "c=b";
    r = run("<xsl:variable name='n'>" + rdns +
            "</xsl:variable><xsl:value-of select='count(kp:explode-dn(string($n))/attribute)'/>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(std::to_string((rdns.size() - 3) / 11 * 2 + 1), r.text);

    r = exploded("cn=" + std::string((1 << 20) + 1, '\\'));
    EXPECT_FALSE(r.ok);
}

TEST(Utf8SequencesTest, OnlyWellFormedSequencesCount) {
    struct Case {
        std::string text;
        size_t length;
    } cases[] = {
        {"a", 1},
        {"\xc2\x80", 2},
        {"\xdf\xbf", 2},
        {"\xe0\xa0\x80", 3},
        {"\xed\x9f\xbf", 3},
        {"\xee\x80\x80", 3},
        {"\xf0\x90\x80\x80", 4},
        {"\xf4\x8f\xbf\xbf", 4},
        {"", 0},
        {"\x80", 0},
        {"\xc0\x80", 0},
        {"\xc1\xbf", 0},
        {"\xc2", 0},
        {"\xc2" "a", 0},
        {"\xe0\x9f\xbf", 0},
        {"\xed\xa0\x80", 0},
        {"\xe2\x82", 0},
        {"\xf0\x8f\xbf\xbf", 0},
        {"\xf4\x90\x80\x80", 0},
        {"\xf5\x80\x80\x80", 0},
        {"\xff", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.length, utf8_sequence_length(c.text, 0)) << testing::PrintToString(c.text);
        EXPECT_EQ(c.length == c.text.size(), is_utf8(c.text)) << testing::PrintToString(c.text);
    }
}

// Long texts are read eight ASCII bytes at a time: a sequence that is not
// UTF-8 counts wherever it lies, the last bytes included, and a good one
// anywhere passes.
TEST(Utf8SequencesTest, EveryPlaceOfALongTextIsChecked) {
    const std::string ascii(24, 'a');
    for (const std::string& bad : {std::string("\x80"), std::string("\xc3"), std::string("\xed\xa0\x80")}) {
        for (size_t at = 0; at <= ascii.size(); ++at) {
            const std::string text = ascii.substr(0, at) + bad + ascii.substr(at);
            EXPECT_FALSE(is_utf8(text)) << testing::PrintToString(text);
            EXPECT_TRUE(is_utf8(ascii.substr(0, at) + "\xc3\xa9" + ascii.substr(at))) << at;
        }
    }
}

// Runs of plain text are passed over sixteen bytes at a time, the last
// sixteen read as a whole: a byte that ends a run is found at every place
// of a text of every length around those sizes, and from every start,
// and nothing past the end is taken for one.
TEST(DnPlainRunsTest, EveryByteThatEndsARunIsFoundWhereverItLies) {
    const std::string ends = std::string("#+,;<=>\\\"") + '\0' + "\t\x1f\x80\xc3\xff";
    const std::string plain = " !$%&'()*-./09:?@AZ[]^_`az{|}~\x7f";
    for (size_t length = 0; length <= 40; ++length) {
        std::string text(length, 'a');
        for (size_t i = 0; i < length; ++i) text[i] = plain[i % plain.size()];
        for (size_t from = 0; from <= length; ++from) {
            EXPECT_EQ(text.data() + length, dn_plain_run_end(text.data() + from, text.data() + length))
                << length << " from " << from;
        }
        for (size_t at = 0; at < length; ++at) {
            for (char end : ends) {
                std::string marked = text;
                marked[at] = end;
                const char* const begin = marked.data();
                for (size_t from : {size_t(0), at / 2, at, at + 1}) {
                    if (from > length) continue;
                    const size_t expected = from <= at ? at : length;
                    EXPECT_EQ(begin + expected, dn_plain_run_end(begin + from, begin + length))
                        << length << " at " << at << " from " << from << " byte " << int(static_cast<unsigned char>(end));
                }
            }
        }
    }
    // A byte that ends a run just past the end given is not looked at.
    const std::string text = std::string(20, 'a') + "=";
    EXPECT_EQ(text.data() + 20, dn_plain_run_end(text.data(), text.data() + 20));
}

// The characters to escape are counted sixteen bytes at a time too: each
// counts wherever it lies, up to the first byte past ASCII, which is
// answered, and not beyond it.
TEST(DnPlainRunsTest, SpecialsAreCountedUpToTheFirstByteBeyondAscii) {
    for (size_t length = 0; length <= 40; ++length) {
        for (size_t special = 0; special <= length; ++special) {
            for (size_t high = 0; high <= length; ++high) {
                // `special` and `high` at `length` mean none.
                if (high == special && high < length) continue;
                std::string text(length, 'a');
                if (special < length) text[special] = "#+,;<=>\\\""[special % 9];
                if (high < length) text[high] = "\x80\xc3\xff"[high % 3];
                const char* const begin = text.data();
                size_t count = 0;
                const char* first = nullptr;
                const size_t expected = special < high ? 1 : 0;
                EXPECT_EQ(begin + high, dn_count_specials(begin, begin + length, count, first))
                    << length << " special " << special << " high " << high;
                EXPECT_EQ(expected, count) << length << " special " << special << " high " << high;
                EXPECT_EQ(expected ? begin + special : nullptr, first) << length << " special " << special;
            }
        }
    }
    // A first one found before is kept.
    const std::string all = std::string(37, '=') + ";\\" + "\xc3";
    size_t count = 3;
    const char* first = "=";
    const char* const before = first;
    EXPECT_EQ(all.data() + 39, dn_count_specials(all.data(), all.data() + all.size(), count, first));
    EXPECT_EQ(42u, count);
    EXPECT_EQ(before, first);
}

// What escaping keeps of a value that stops being UTF-8: the text before,
// whose space at the end is no longer the value's last.
TEST(EscapedDnAttributeTest, EscapesUpToWhereTheValueStopsBeingUtf8) {
    const struct {
        std::string value;
        std::string escaped;
    } cases[] = {
        {"", ""},
        {" ", "\\ "},
        {"  ", "\\ \\ "},
        {"a b", "a b"},
        {" a,b ", "\\ a\\,b\\ "},
        {"plain value without any", "plain value without any"},
        {"a \xff", "a "},
        {" \xff ", "\\ "},
        {"x=\xc3\xa9 \xc3", "x\\=\xc3\xa9 "},
        {"\xff ", ""},
        {"#\xe2\x82\xac;\"", "\\#\xe2\x82\xac\\;\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.escaped, escaped_dn_attribute(c.value)) << testing::PrintToString(c.value);
}

}  // namespace
