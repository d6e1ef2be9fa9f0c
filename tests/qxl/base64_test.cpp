#include "protocol/base64.h"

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

// Whole groups of alphabet characters are decoded at once and the rest a
// character at a time: whitespace, a character outside the alphabet or
// text after the padding at any place must come out as it does anywhere.
TEST(Base64, DecodeMeetsWhitespaceAndFaultsAtEveryPlace) {
    const std::string bytes = "quite a few bytes, in groups";
    for (const std::string& text : {Base64::encode(bytes), Base64::encode(bytes.substr(1))}) {
        const std::string want = text == Base64::encode(bytes) ? bytes : bytes.substr(1);
        for (size_t at = 0; at <= text.size(); ++at) {
            SCOPED_TRACE(text.substr(0, at) + "^" + text.substr(at));
            std::string out;
            ASSERT_EQ(Base64::decode(text.substr(0, at) + "\n" + text.substr(at), &out), 0);
            EXPECT_EQ(out, want);
            out = "kept";
            EXPECT_EQ(Base64::decode(text.substr(0, at) + "*" + text.substr(at), &out), -1);
            EXPECT_EQ(out, "kept");
        }
    }
    std::string out = "kept";
    EXPECT_EQ(Base64::decode("Zm9vYg==Zm9v", &out), -1);
    EXPECT_EQ(Base64::decode("Zg== Zm9vYmFy", &out), -1);
    EXPECT_EQ(out, "kept");
}

// The buffer forms write what the string forms return, within the room
// they name, and answer -1 where decode() fails.
TEST(Base64, BufferFormsMatchTheStringForms) {
    for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), allBytes()}) {
        std::string text(Base64::encodedLength(bytes.size()), '?');
        Base64::encodeTo(bytes.data(), bytes.size(), &text[0]);
        EXPECT_EQ(text, Base64::encode(bytes));
    }
    for (const std::string& text :
         {std::string(" Zm9v\nYmFy "), std::string("Zm9vYg==\n"), std::string("\n\n\n\n\n")}) {
        SCOPED_TRACE(text);
        // One guard byte past the room shows a write beyond it.
        std::string room(Base64::decodedCapacity(text.size()) + 1, '#');
        const ssize_t length = Base64::decodeTo(text.data(), text.size(), &room[0]);
        std::string want;
        ASSERT_EQ(Base64::decode(text, &want), 0);
        ASSERT_EQ(length, static_cast<ssize_t>(want.size()));
        EXPECT_EQ(room.substr(0, want.size()), want);
        EXPECT_EQ(room.back(), '#');
    }
    char room[3];
    EXPECT_EQ(Base64::decodeTo("Zg=", 3, room), -1);
    EXPECT_EQ(Base64::decodeTo(nullptr, 4, room), -1);
    EXPECT_EQ(Base64::decodeTo(nullptr, 0, nullptr), 0);
}
