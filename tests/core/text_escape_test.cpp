/*
 * Runs tables of inputs through the text escaping functions and compares each result with its
 * expected text, printing the input on a mismatch. Incomplete input gives a shorter or unchanged
 * result, not an error.
 */
#include <gtest/gtest.h>

#include "text_escape.h"

namespace {

struct Case {
    const char* in;
    const char* out;
};

TEST(TextEscape, UrlEncode) {
    // Escaping works byte by byte, so the UTF-8 pair c3 a4 becomes %c3%a4.
    const Case cases[] = {
        {"a b/\xc3\xa4", "a+b%2f%c3%a4"},
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"~-_.!", "%7e%2d%5f%2e%21"},
        {"100%", "100%25"},
    };
    for (const Case& c : cases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
    EXPECT_EQ(url_encode(nullptr), "");
}

TEST(TextEscape, XmlUnescapeResolvesOneLevelOfThreeEntities) {
    const Case cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&quot;", "&quot;"},
        {"a&lt;b&gt;c", "a<b>c"},
        {"&", "&"},
        {"&&amp;", "&&"},
        {"&am", "&am"},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_unescape(c.in), c.out) << c.in;
}

TEST(TextEscape, Base64ToEscapedBytes) {
    // Four characters carry three bytes. In "QUJD/w" the last two hold 12 bits, which give ff and
    // four leftover bits that are dropped.
    const Case cases[] = {
        {"QQ==", "\\41"},
        {"AAEC", "\\00\\01\\02"},
        {"QQ==AAEC", "\\41"},       // a '=' ends the whole decoding
        {"QUI=QUJD", "\\41\\42"},
        {"", ""},
        {"QUJD/w", "\\41\\42\\43\\ff"},
        {"QUJDR", "\\41\\42\\43"},  // a lone trailing character yields nothing
    };
    for (const Case& c : cases) EXPECT_EQ(base64_to_escaped_bytes(c.in), c.out) << c.in;
}

TEST(TextEscape, UriUnescapeAndLowercase) {
    EXPECT_EQ(uri_unescape(nullptr), "");
    EXPECT_EQ(uri_unescape("a%20b%2Fc"), "a b/c");
    EXPECT_EQ(uri_unescape("plain"), "plain");
    EXPECT_EQ(lowercase("MiXeD 1"), "mixed 1");
}

}  // namespace
