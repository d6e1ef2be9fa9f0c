// The Base64 functions in real transformations of the "xslt" operator:
// encoding, decoding into text an XML document can hold (never a cut or
// invalid UTF-8 sequence, never a NUL), strict decoding, refused Base64 and
// every wrong argument count.
#include <string>

#include "family_fixture.h"
#include "protocol/base64.h"

namespace {

class Base64Test : public qxcp_test::FamilyTest {};

TEST_F(Base64Test, EncodesTheBytesOfText) {
    expectValues({
        {"kp:base64-encode('a')", "YQ=="},
        {"kp:base64-encode('ab')", "YWI="},
        {"kp:base64-encode('abc')", "YWJj"},
        {"kp:base64-encode('')", ""},
        {"kp:base64-encode('\xc3\xa9')", "w6k="},
        {"kp:base64-encode(42)", "NDI="},
    });
}

TEST_F(Base64Test, DecodesIntoXmlText) {
    expectValues({
        {"kp:base64-decode('YWJj')", "abc"},
        {"kp:base64-decode('w6k=')", "\xc3\xa9"},
        {"kp:base64-decode('')", ""},
        // The codec skips white space, as wrapped agent values have it.
        {"kp:base64-decode(' YW\nJj ')", "abc"},
        // a, U+0001, b: the character XML does not allow is dropped.
        {"kp:base64-decode('YQFi')", "ab"},
        // a, NUL, b: a NUL never reaches the text.
        {"kp:base64-decode('YQBi')", "ab"},
        // tab, newline, carriage return stay.
        {"kp:base64-decode('CQoN')", "\t\n\r"},
        // U+FFFE is no XML character.
        {"kp:base64-decode('Ye+/vmI=')", "ab"},
        // A four-byte character stays whole.
        {"kp:base64-decode('8J+YgA==')", "\xf0\x9f\x98\x80"},
        {"kp:base64-decode(kp:base64-encode('a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z'))",
         "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"},
    });
}

TEST_F(Base64Test, TextEndsWhereTheBytesStopBeingUtf8) {
    expectValues({
        // x, 0xFF, y
        {"kp:base64-decode('eP95')", "x"},
        // a, then a multi-byte character cut short
        {"kp:base64-decode('YcM=')", "a"},
        // a, an overlong form of U+007F, b
        {"kp:base64-decode('YcG/Yg==')", "a"},
        // a, a surrogate, b
        {"kp:base64-decode('Ye2ggGI=')", "a"},
        // a, a value above U+10FFFF, b
        {"kp:base64-decode('YfSQgIBi')", "a"},
        // a, a stray continuation byte, b
        {"kp:base64-decode('YYBi')", "a"},
    });
}

// Printable ASCII is let through eight bytes at a time and everything else
// a character at a time: a character that is dropped, ends the text or
// stays whole is met at every place of a run, inside a word and across two.
TEST_F(Base64Test, EveryPlaceOfAnAsciiRunIsCheckedAlike) {
    struct Odd {
        std::string bytes;
        std::string kept;  // what stands in its place
        bool ends;         // the text ends before it
    };
    const Odd odds[] = {
        {"\x01", "", false},       {std::string(1, '\0'), "", false}, {"\x1f", "", false},
        {"\t", "\t", false},      {"\x7f", "\x7f", false},          {"\xc3\xa9", "\xc3\xa9", false},
        {"\xef\xbf\xbe", "", false}, {"\xff", "", true},              {"\x80", "", true},
    };
    const std::string ascii(19, 'r');
    std::string body;
    std::string expected;
    for (const Odd& odd : odds) {
        for (std::size_t at = 0; at <= ascii.size(); ++at) {
            const std::string bytes = ascii.substr(0, at) + odd.bytes + ascii.substr(at);
            body += "<xsl:value-of select=\"kp:base64-decode('" + QXL::Base64::encode(bytes) + "')\"/>|";
            expected += ascii.substr(0, at) + (odd.ends ? "" : odd.kept + ascii.substr(at)) + "|";
        }
    }
    Result r = run(body);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(expected, r.text);
}

TEST_F(Base64Test, StrictDecodingRefusesWhatItCannotKeepWhole) {
    expectValues({
        {"exsl:object-type(kp:base64-decode('YWJj', 1))", "string"},
        {"kp:base64-decode('YWJj', 1)", "abc"},
        {"kp:base64-decode('CQoN', 1)", "\t\n\r"},
        {"exsl:object-type(kp:base64-decode('YQFi', 1))", "node-set"},
        {"count(kp:base64-decode('YQFi', 1))", "0"},
        {"exsl:object-type(kp:base64-decode('YQBi', true()))", "node-set"},
        // Bytes that are not UTF-8 are refused too, not cut.
        {"exsl:object-type(kp:base64-decode('eP95', 1))", "node-set"},
        {"exsl:object-type(kp:base64-decode('YcM=', 1))", "node-set"},
        // Zero, and numbers that truncate to zero, are not strict.
        {"kp:base64-decode('YQFi', 0)", "ab"},
        {"kp:base64-decode('YQFi', 0.5)", "ab"},
        {"kp:base64-decode('YQFi', false())", "ab"},
    });
}

TEST_F(Base64Test, RefusedBase64AndWrongCountsFailTheTransformation) {
    expectFailures({
        {"kp:base64-decode('not Base64!')", "kp:base64-decode() : invalid Base64 text"},
        {"kp:base64-decode('YQ=')", "kp:base64-decode() : invalid Base64 text"},
        {"kp:base64-decode('YWJjZ')", "kp:base64-decode() : invalid Base64 text"},
        {"kp:base64-decode('YQ==YQ==')", "kp:base64-decode() : invalid Base64 text"},
        {"kp:base64-decode()", "kp:base64-decode() : invalid number of args 0"},
        {"kp:base64-decode('YQ==', 1, 2)", "kp:base64-decode() : invalid number of args 3"},
        {"kp:base64-encode()", "kp:base64-encode() : invalid number of args 0"},
        {"kp:base64-encode('a', 'b')", "kp:base64-encode() : invalid number of args 2"},
    });
}

TEST_F(Base64Test, MegabyteTextsRoundTrip) {
    const std::string big(1 << 20, 'x');
    Result r = run("<xsl:variable name='big'>" + big +
                   "</xsl:variable><xsl:variable name='coded' select='kp:base64-encode($big)'/>"
                   "<xsl:value-of select='string-length($coded)'/>:"
                   "<xsl:value-of select='kp:base64-decode($coded) = $big'/>");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("1398104:true", r.text);
}

}  // namespace
