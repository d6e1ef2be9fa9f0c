// The text functions in real transformations of the "xslt" operator: form
// encoding, case changes (in a single-byte locale too), SQL quoting, byte
// lengths, splitting (an empty separator included), permission strings,
// the hex escape of Base64 data, credential paths and trees, and every
// wrong argument count.
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "family_fixture.h"

namespace {

class TextTest : public qxcp_test::FamilyTest {
protected:
    // The pieces of a split, each as [name:text].
    std::string pieces(const std::string& split) {
        Result r = run("<xsl:for-each select=\"" + split +
                       "\">[<xsl:value-of select='name()'/>:<xsl:value-of select='.'/>]</xsl:for-each>");
        EXPECT_TRUE(r.ok) << split << ": " << r.errors;
        return r.text;
    }
};

TEST_F(TextTest, FormEncoding) {
    expectValues({
        {"kp:escape('a b&amp;c')", "a+b%26c"},
        {"kp:escape('A-Z')", "A%2dZ"},
        {"kp:escape('\xc3\xa9')", "%c3%a9"},
        {"kp:escape('')", ""},
        {"kp:escape(' ')", "+"},
    });
    // Every printable ASCII character: letters and digits stay, the space
    // is "+", every other one its "%xx".
    std::string ascii, expected;
    for (char c = ' '; c <= '~'; ++c) {
        if (c == '\'' || c == '"' || c == '&' || c == '<') continue;
        ascii += c;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
        expected += c == ' ' ? std::string("+") : alnum ? std::string(1, c) : std::string(hex);
    }
    expectValues({{"kp:escape(concat('" + ascii + "', '&amp;&lt;&quot;', &quot;'&quot;))", expected + "%26%3c%22%27"}});
}

// Short texts are encoded in one pass on the stack, long ones measured
// first: texts on both sides of the bound come out alike.
TEST_F(TextTest, FormEncodingOfShortAndLongTextsAlike) {
    for (const std::string prefix : {"", "a", "ab"}) {
        for (int units : {63, 64, 65, 200}) {
            // 4 bytes a unit: é, a space and a dash.
            std::string text = prefix, expected = prefix;
            for (int i = 0; i < units; ++i) text += "\xc3\xa9 -", expected += "%c3%a9+%2d";
            Result r = value("kp:escape('" + text + "')");
            EXPECT_TRUE(r.ok) << r.errors;
            EXPECT_EQ(expected, r.text) << prefix.size() + 4 * units << " bytes";
        }
    }
}

TEST_F(TextTest, CaseChangesMapAsciiLettersAndKeepOtherCharactersWhole) {
    expectValues({
        {"kp:lc('ABC xyz 09')", "abc xyz 09"},
        {"kp:uc('abc XYZ 09')", "ABC XYZ 09"},
        {"kp:uc('a\xc3\xa9\xe2\x82\xac" "b')", "A\xc3\xa9\xe2\x82\xac" "B"},
        {"kp:lc('A\xc3\x89\xc3\x84" "B')", "a\xc3\x89\xc3\x84" "b"},
        {"kp:title('hello world')", "Hello world"},
        {"kp:title('')", ""},
        {"kp:title('\xc3\xa9t\xc3\xa9')", "\xc3\xa9t\xc3\xa9"},
        {"kp:lc('')", ""},
    });
}

// A user's locale may be a single-byte one, whose tolower and toupper turn
// lead bytes of UTF-8 characters into other letters of that charset.
TEST_F(TextTest, CaseChangesKeepUtf8InASingleByteLocale) {
    const std::string locales = dir.path() + "/locales";
    ::mkdir(locales.c_str(), 0700);
    const std::string command =
        "localedef -i de_DE -f ISO-8859-1 '" + locales + "/de_DE.ISO-8859-1' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot build a Latin-1 locale";
    ::setenv("LOCPATH", locales.c_str(), 1);
    if (!std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1")) GTEST_SKIP() << "cannot switch to a Latin-1 locale";
    expectValues({
        {"kp:lc('A\xc3\x89" "B')", "a\xc3\x89" "b"},
        {"kp:uc('a\xe2\x82\xac" "b')", "A\xe2\x82\xac" "B"},
        {"kp:title('\xe2\x82\xac')", "\xe2\x82\xac"},
    });
    std::setlocale(LC_CTYPE, "C");
    ::unsetenv("LOCPATH");
}

// Case changes run eight bytes at a time with the rest in a shorter last
// step: every ASCII character (but the quotes, which the calls' literals
// cannot hold) and the bytes of two-, three- and four-byte characters, at
// every place of those steps, map as one byte at a time maps them.
TEST_F(TextTest, CaseChangesOfEveryAsciiByteAtEveryPlace) {
    std::string text = "\t\n";
    for (char c = ' '; c <= '~'; ++c)
        if (c != '\'' && c != '"') text += c;
    text += "\xc3\x80\xc3\xbf\xc4\xb1\xe2\x82\xac\xef\xbc\xa1\xf0\x9f\x98\x80\xc3\x9f";
    const auto mapped = [](const std::string& in, char first, std::size_t count) {
        std::string out = in;
        for (std::size_t i = 0; i < out.size() && i < count; ++i)
            if (out[i] >= first && out[i] <= first + 25) out[i] = static_cast<char>(out[i] ^ 0x20);
        return out;
    };
    // As the XPath literal is written in the stylesheet.
    const auto literal = [](const std::string& in) {
        std::string out;
        for (char c : in) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '\t') out += "&#9;";
            else if (c == '\n') out += "&#10;";
            else out += c;
        }
        return out;
    };
    for (std::size_t shift = 0; shift < 9; ++shift) {
        const std::string rotated = text.substr(shift) + text.substr(0, shift);
        for (std::size_t length : {std::string::npos, std::size_t{1}, std::size_t{7}, std::size_t{13}}) {
            const std::string in = rotated.substr(0, length);
            SCOPED_TRACE(std::to_string(shift) + "/" + std::to_string(in.size()));
            expectValues({
                {"kp:uc('" + literal(in) + "')", mapped(in, 'a', std::string::npos)},
                {"kp:lc('" + literal(in) + "')", mapped(in, 'A', std::string::npos)},
                {"kp:title('" + literal(in) + "')", mapped(in, 'a', 1)},
            });
        }
    }
}

TEST_F(TextTest, SqlQuotingAndByteLengths) {
    expectValues({
        {"kp:sql-escape(&quot;it's&quot;)", "it''s"},
        {"kp:sql-escape(&quot;''&quot;)", "''''"},
        {"kp:sql-escape('a&quot;b')", "a\"b"},
        {"kp:sql-escape(&quot;'a''b'&quot;)", "''a''''b''"},
        {"kp:sql-escape('no quote at all')", "no quote at all"},
        {"kp:sql-escape('')", ""},
        {"kp:size-of('\xc3\xa9')", "2"},
        {"kp:size-of('')", "0"},
        {"kp:size-of(12)", "2"},
    });
}

TEST_F(TextTest, EscapedBytesOfBase64Data) {
    expectValues({
        {"kp:escape-bytes('QUI=')", "\\41\\42"},
        {"kp:escape-bytes('/w==')", "\\ff"},
        {"kp:escape-bytes('')", ""},
    });
}

TEST_F(TextTest, SplitIntoElements) {
    EXPECT_EQ("[token:a][token:b][token:]", pieces("kp:split('a,b,', ',')"));
    EXPECT_EQ("[token:]", pieces("kp:split('', ',')"));
    EXPECT_EQ("[token:abc]", pieces("kp:split('abc', 'xyz')"));
    EXPECT_EQ("[token:a][token:b,c]", pieces("kp:split('a,,b,c', ',,')"));
    EXPECT_EQ("[item:a][item:b]", pieces("kp:split('a b', ' ', 'item')"));
    // The pieces are text as they stand.
    EXPECT_EQ("[token:a&amp;lt;b][token:&amp;]", pieces("kp:split('a&amp;amp;lt;b,&amp;amp;', ',')"));
    // Multi-byte separators and pieces stay whole.
    EXPECT_EQ("[token:\xc3\xa9][token:x]", pieces("kp:split('\xc3\xa9\xe2\x82\xacx', '\xe2\x82\xac')"));
    expectValues({
        {"name(kp:split('a', ',', 'item')/..)", "split"},
        {"count(kp:split('a,b', ',')/../*)", "2"},
    });
}

// A page naming the pieces after its rows: each call's pieces bear the
// name that call asked for, past the names a transformation keeps.
TEST_F(TextTest, SplitPiecesBearTheNameOfTheirCall) {
    std::string rows, expected;
    for (int i = 0; i < 30; ++i) {
        rows += (i ? "," : "") + std::string("r") + std::to_string(i);
        expected += "r" + std::to_string(i) + "/r" + std::to_string(i) + ";";
    }
    Result r = run("<xsl:for-each select=\"kp:split('" + rows +
                   "', ',')\"><xsl:for-each select=\"kp:split('a b', ' ', string(current()))\">"
                   "<xsl:value-of select='name()'/><xsl:if test='position() = 1'>/</xsl:if></xsl:for-each>;"
                   "</xsl:for-each>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(expected, r.text);
}

TEST_F(TextTest, SplitAtAnEmptySeparatorEnds) {
    // Without an end the transformation would fill the memory: the watchdog
    // turns that into a failure within a bound far above any normal run.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
            std::fprintf(stderr, "kp:split with an empty separator did not end\n");
            std::abort();
        }
    });
    const std::string abc = pieces("kp:split('abc', '')");
    const std::string empty = pieces("kp:split('', '', 'item')");
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    EXPECT_EQ("[token:abc]", abc);
    EXPECT_EQ("[item:]", empty);
}

TEST_F(TextTest, SplitOfLargeTexts) {
    const std::string big(1 << 20, 'x');
    std::string commas;
    for (int i = 0; i < 20000; ++i) commas += "a,";
    Result r = run("<xsl:variable name='big'>" + big + "</xsl:variable><xsl:variable name='commas'>" + commas +
                   "</xsl:variable><xsl:value-of select=\"string-length(kp:split($big, ','))\"/>:"
                   "<xsl:value-of select=\"count(kp:split($commas, ','))\"/>:"
                   "<xsl:value-of select=\"count(kp:split($big, 'x'))\"/>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("1048576:20001:1048577", r.text);
}

TEST_F(TextTest, PermissionStrings) {
    expectValues({
        {"kp:permissions-str(493)", "-rwxr-xr-x"},          // 0755
        {"kp:permissions-str(420, '%u:%%')", "rw-:%"},      // 0644
        {"kp:permissions-str(17407)", "drwxrwxrwt"},        // 041777
        {"kp:permissions-str(17406)", "drwxrwxrwT"},        // 041776
        {"kp:permissions-str(35236)", "-rwSr--r--"},        // 0104644
        {"kp:permissions-str(34280)", "-rwxr-s---"},        // 0102750
        {"kp:permissions-str(41471)", "lrwxrwxrwx"},        // 0120777
        {"kp:permissions-str(4534)", "prw-rw-rw-"},         // 010666
        {"kp:permissions-str(8612)", "crw-r--r--"},         // 020644
        {"kp:permissions-str(25008)", "brw-rw----"},        // 060660
        {"kp:permissions-str(49645)", "srwxr-xr-x"},        // 0140755
        {"kp:permissions-str(32768)", "----------"},        // 0100000
        {"kp:permissions-str(-1)", "-rwsrwsrwt"},
        {"kp:permissions-str(493, 'mode %o.%')", "mode r-x."},
        {"kp:permissions-str(493, '')", ""},
        // Texts longer than their formats: every directive a triplet.
        {"kp:permissions-str(493, '%u%g%o%u%g%o')", "rwxr-xr-xrwxr-xr-x"},
        {"kp:permissions-str(493, 'x%o%o')", "xr-xr-x"},
        {"kp:permissions-str('493.9')", "-rwxr-xr-x"},
    });
    // A mode read from a node, as digits alone or otherwise.
    Result r = run("<xsl:variable name='m'><a>493</a><b> 420 </b><c>0000000000000017407</c><d>x</d></xsl:variable>"
                   "<xsl:for-each select='exsl:node-set($m)/*'><xsl:value-of select='kp:permissions-str(.)'/>,"
                   "</xsl:for-each>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("-rwxr-xr-x,-rw-r--r--,drwxrwxrwt,----------,", r.text);
    expectFailures({
        {"kp:permissions-str(493, '%x')", "kp:permissions-str() : invalid format string %x"},
        {"kp:permissions-str(493, 'a%tb%Q')", "kp:permissions-str() : invalid format string a%tb%Q"},
    });
}

// The default format is written without going through the format: it must
// read as the format "%t%u%g%o" writes every mode.
TEST_F(TextTest, DefaultPermissionStringIsTheDefaultFormats) {
    std::string modes;
    for (unsigned bits = 0; bits < 010000; ++bits) modes += "<m>" + std::to_string((bits % 16) << 12 | bits) + "</m>";
    Result r = run("<xsl:variable name='m'>" + modes +
                   "</xsl:variable><xsl:for-each select='exsl:node-set($m)/m'>"
                   "<xsl:if test=\"kp:permissions-str(.) != kp:permissions-str(., '%t%u%g%o')\">"
                   "[<xsl:value-of select='.'/>]</xsl:if></xsl:for-each>"
                   "<xsl:value-of select=\"count(exsl:node-set($m)/m)\"/>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("4096", r.text);
}

const char kPaths[] = "<xsl:variable name='p'><p>a/b</p><p>/a/x/</p><p>d</p></xsl:variable>";

// Each id of a credential tree as [depth:id].
const char kTreeShape[] =
    "<xsl:for-each select='$t//id'>[<xsl:value-of select='count(ancestor::cred)'/>:<xsl:value-of "
    "select='.'/>]</xsl:for-each>";

TEST_F(TextTest, UnpackCredentialPaths) {
    Result r = run(std::string(kPaths) + "<xsl:variable name='t' select='kp:unpack-creds($p)/..'/>" + kTreeShape +
                   "<xsl:value-of select=\"concat('|', name($t), count(kp:unpack-creds($p)), "
                   "kp:unpack-creds($p)[2]/id)\"/>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("[1:a][2:b][2:x][1:d]|creds2d", r.text);

    // A node-set of elements reads the same as the tree.
    r = run(std::string(kPaths) + "<xsl:variable name='t' select='kp:unpack-creds(exsl:node-set($p)/p)/..'/>" +
            kTreeShape);
    EXPECT_EQ("[1:a][2:b][2:x][1:d]", r.text) << r.errors;

    // Unsorted paths share their elements all the same.
    r = run("<xsl:variable name='p'><p>a/b</p><p>d/e</p><p>a//c</p><p>d</p><p>a/b/f</p></xsl:variable>"
            "<xsl:variable name='t' select='kp:unpack-creds($p)/..'/>" +
            std::string(kTreeShape));
    EXPECT_EQ("[1:a][2:b][3:f][2:c][1:d][2:e]", r.text) << r.errors;

    expectValues({
        {"count(kp:unpack-creds(exsl:node-set(kp:split('/,,//', ','))))", "0"},
        {"count(kp:unpack-creds(/nothing))", "0"},
    });
}

TEST_F(TextTest, PackCredentialTrees) {
    const char kPathList[] = "<xsl:for-each select='$t'>[<xsl:value-of select='.'/>]</xsl:for-each>";
    Result r = run(std::string(kPaths) + "<xsl:variable name='t' select='kp:pack-creds(kp:unpack-creds($p))'/>" +
                   kPathList);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("[/a][/a/b][/a/x][/d]", r.text);

    // A cred without an id is left out with everything below it.
    r = run("<xsl:variable name='c'><cred><id>a</id><cred><id>b</id></cred></cred>"
            "<cred><cred><id>lost</id></cred></cred><cred><id>c</id></cred></xsl:variable>"
            "<xsl:variable name='t' select='kp:pack-creds($c)'/>" +
            std::string(kPathList));
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("[/a][/a/b][/c]", r.text);

    expectValues({
        {"count(kp:pack-creds(/nothing))", "0"},
        {"name(kp:pack-creds(kp:unpack-creds(exsl:node-set(kp:split('a', ',')))))", "id"},
        {"name(kp:pack-creds(kp:unpack-creds(exsl:node-set(kp:split('a', ','))))/..)", "creds"},
    });
}

TEST_F(TextTest, ManyAndLongCredentialPaths) {
    std::string paths;
    for (int i = 0; i < 5000; ++i) paths += "<p>/r/" + std::to_string(i % 50) + "/" + std::to_string(i) + "</p>";
    std::string longPath(1 << 20, 'x');
    Result r = run("<xsl:variable name='p'>" + paths + "</xsl:variable><xsl:variable name='l'><p>" + longPath +
                   "</p></xsl:variable>"
                   "<xsl:value-of select=\"count(kp:unpack-creds($p)//cred)\"/>:"
                   "<xsl:value-of select=\"count(kp:pack-creds(kp:unpack-creds($p)))\"/>:"
                   "<xsl:value-of select=\"string-length(kp:pack-creds(kp:unpack-creds($l)))\"/>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("5050:5051:1048577", r.text);
}

TEST_F(TextTest, WrongArgumentsFailTheTransformation) {
    expectFailures({
        {"kp:unpack-creds('a/b')", "kp:unpack-creds() : Invalid argument type"},
        {"kp:unpack-creds(1)", "kp:unpack-creds() : Invalid argument type"},
        {"kp:pack-creds('a')", "Invalid operand"},
        {"kp:escape()", "kp:escape() : invalid number of args 0"},
        {"kp:escape('a', 'b')", "kp:escape() : invalid number of args 2"},
        {"kp:lc()", "kp:lc() : invalid number of args 0"},
        {"kp:uc('a', 'b')", "kp:uc() : invalid number of args 2"},
        {"kp:title()", "kp:title() : invalid number of args 0"},
        {"kp:sql-escape()", "kp:sql-escape() : invalid number of args 0"},
        {"kp:size-of('a', 'b')", "kp:size-of() : invalid number of args 2"},
        {"kp:escape-bytes()", "kp:escape-bytes() : invalid number of args 0"},
        {"kp:split('a')", "kp:split() : invalid number of args 1"},
        {"kp:split('a', ',', 'x', 'y')", "kp:split() : invalid number of args 4"},
        {"kp:permissions-str()", "kp:permissions-str() : invalid number of args 0"},
        {"kp:permissions-str(1, '%t', 3)", "kp:permissions-str() : invalid number of args 3"},
        {"kp:unpack-creds()", "kp:unpack-creds() : invalid number of args 0"},
        {"kp:pack-creds(/, /)", "kp:pack-creds() : invalid number of args 2"},
    });
}

}  // namespace
