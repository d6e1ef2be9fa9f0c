#include "qxl/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using QXL::Base64;

namespace {

struct Pair {
    std::string bytes;
    std::string text;
};

std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

}  // namespace

TEST(Base64, EncodesAndDecodesKnownPairs) {
    const std::vector<Pair> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0", 1), "AA=="},
        {std::string("\0\1\2", 3), "AAEC"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xff", "+/8="},
        {std::string("a\0b", 3), "YQBi"},
    };
    for (const Pair& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64::encode(c.bytes), c.text);
        std::string out = "stale";
        ASSERT_EQ(Base64::decode(c.text, &out), 0);
        EXPECT_EQ(out, c.bytes);
    }
}

// Every byte value at every position of a group, and every tail length.
TEST(Base64, RoundTripsAllBytesAtEveryLength) {
    const std::string bytes = allBytes() + allBytes().substr(1);
    for (size_t len = 0; len <= 260; ++len) {
        std::string in = bytes.substr(0, len);
        std::string text = Base64::encode(in);
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        std::string out;
        ASSERT_EQ(Base64::decode(text, &out), 0) << len;
        EXPECT_EQ(out, in) << len;
    }
}

TEST(Base64, EncodeTakesAnExplicitLength) {
    const char raw[] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(Base64::encode(raw, 3), "YWJj");
    EXPECT_EQ(Base64::encode(nullptr, 0), "");
}

TEST(Base64, DecodeSkipsWhitespaceAnywhere) {
    const std::vector<std::string> texts = {
        "Zm9v\nYmFy", " Zm9vYmFy ", "Zm9v\r\nYmFy\r\n", "Z m 9 v\tY m F y", "Zm9vYg =\n=", "\n\n",
    };
    const std::vector<std::string> want = {"foobar", "foobar", "foobar", "foobar", "foob", ""};
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        std::string out;
        ASSERT_EQ(Base64::decode(texts[i], &out), 0);
        EXPECT_EQ(out, want[i]);
    }
}

// A failed decode reports -1 and leaves the caller's string as it was.
TEST(Base64, DecodeRejectsMalformedTextAndKeepsOut) {
    const std::vector<std::string> bad = {
        "Zm9",        // a cut group
        "Zg",         // padding missing
        "Zg=",        // padding short
        "Z===",       // one character carries no byte
        "====",       // padding only
        "=Zm9",       // padding first
        "Zm=v",       // padding inside a group
        "Zg==Zg==",   // text after the padding
        "Zm9v=",      // padding after a full group
        "Zm9vYg===",  // too much padding
        "Zm9v!mFy",   // outside the alphabet
        "Zm9v-_Fy",   // the URL-safe alphabet is not this one
        std::string("Zm9v\0mFy", 8),
        "Zm9v\xc3\xa4",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        std::string out = "kept";
        EXPECT_EQ(Base64::decode(text, &out), -1);
        EXPECT_EQ(out, "kept");
    }
}

TEST(Base64, DecodeUsesTheGivenLengthOnly) {
    const char text[] = "Zm9vYmFy";
    std::string out;
    ASSERT_EQ(Base64::decode(text, 4, &out), 0);
    EXPECT_EQ(out, "foo");
    EXPECT_EQ(Base64::decode(text, 0, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Base64::decode(text, 4, nullptr), -1);
}
