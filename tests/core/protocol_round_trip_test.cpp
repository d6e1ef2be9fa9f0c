// Messages cross between the two protocols wherever the engine meets the
// platform: XML text from stylesheets and files becomes binary frames on the
// pipes and comes back as text in log dumps and documents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "protocol/xml_message.h"

namespace {

// Computed at compile time, so that a seek by element id can be tried beside the paths that go by
// name.
constexpr int kData = QXL::elementId("data");

typedef QXL::auto_destroy<QXL::QXLMessage> Msg;

// Takes over a buffer allocated with malloc and frees it. The length is passed in because a binary
// frame may hold NUL bytes, where a plain C string would end. A null buffer gives an empty string,
// and freeing null does nothing.
std::string take(char* raw, int length) {
    std::string s(raw ? raw : "", raw ? static_cast<size_t>(length) : 0);
    std::free(raw);
    return s;
}

// The expectation does not stop the function: if serialize fails and leaves raw null, the caller
// gets an empty string beside the reported failure.
std::string xml_dump(QXL::QXLMessage* m) {
    char* raw = nullptr;
    int length = 0;
    EXPECT_EQ(m->serialize(&raw, &length, nullptr, 0), 0);
    return take(raw, length);
}

// XML text -> QXAXML -> binary -> frame -> binary -> text -> QXAXML.
std::string through_binary(const std::string& text, std::string* frameOut = nullptr) {
    Msg xml(new QXAXML());
    // ASSERT macros need a function that returns void, so a failed step returns a marker text
    // instead. The caller's comparison then shows which step broke.
    if (xml->parse(text.c_str(), static_cast<int>(text.size()), 0) != 0) return "<xml parse failed>";
    std::string xmlText = xml_dump(xml.get());

    Msg binary(new QXL::QXLBinary());
    // The same parse call accepts XML text here and a binary frame further down.
    if (binary->parse(xmlText.c_str(), static_cast<int>(xmlText.size()), 0) != 0) return "<binary from xml failed>";
    char* raw = nullptr;
    int length = 0;
    if (binary->serialize(&raw, &length, nullptr, 0) != 0) return "<frame failed>";
    // From here on the frame goes by its own length and not by strlen.
    std::string frame = take(raw, length);
    if (frameOut) *frameOut = frame;

    Msg decoded(new QXL::QXLBinary());
    if (decoded->parse(frame.data(), static_cast<int>(frame.size()), 0) != 0) return "<frame decode failed>";
    // The text comes back as an allocated, NUL-terminated string, hence std::free as deleter and
    // strlen for its length.
    std::unique_ptr<char, void (*)(void*)> back(decoded->toText(nullptr, "", QXL::QXL_PROTOCOL_VERSION), std::free);
    if (!back) return "<toText failed>";

    Msg again(new QXAXML());
    if (again->parse(back.get(), static_cast<int>(std::strlen(back.get())), 0) != 0) return "<xml reparse failed>";
    return xml_dump(again.get());
}

TEST(ProtocolRoundTrip, XmlTextThroughBinaryAndBack) {
    // The long value 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through
    // double would change it. Other cases cover repeated targets, empty elements, quotes and
    // markup in attributes, namespaces and non-ASCII text.
    const char* cases[] = {
        "<packet/>",
        // The binary protocol keeps header fields in its own order, which
        // is the order they come back in.
        "<packet version=\"4.0.0\" time=\"2008-03-07T14:05:09+0000\" progress=\"on\" log=\"off\" type=\"1026\""
        " id=\"7\" priority=\"2\" uid=\"u1\" timeout=\"30\" timeout_limit=\"60\"><data/></packet>",
        "<packet><origin>webclient3</origin><target>webcp</target><target>xslt</target><session>s</session>"
        "<session_id>42</session_id><src><host>h1</host></src><dst><host>h2</host></dst></packet>",
        "<packet><data><a><b><c><d>deep</d></c></b></a><list><item>1</item><item>2</item><item/></list></data>"
        "</packet>",
        "<packet><data><e kind=\"x\" n=\"1\">text</e><f a=\"&quot;q&quot; &amp; &lt;\"/></data></packet>",
        "<packet><data><v xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"qxa\""
        " xsi:type=\"ns1:env\"><name>ve1</name></v></data></packet>",
        "<packet><data><int>-12</int><long>9007199254740993</long><double>2.500000</double>"
        "<time>1970-01-01T00:00:00+0000</time><b64>AAEC/w==</b64><empty></empty><text>a &amp; b &lt; c</text>"
        "</data></packet>",
        "<packet><data><utf8>\xc3\xa4\xe2\x82\xac</utf8></data></packet>",
    };
    for (const char* c : cases) {
        Msg xml(new QXAXML());
        ASSERT_EQ(xml->parse(c, static_cast<int>(std::strlen(c)), 0), 0) << c;
        // The expected side is the XML message's own dump and not the literal, so a mere
        // difference in spelling, such as <empty></empty> against <empty/>, does not count.
        EXPECT_EQ(through_binary(c), xml_dump(xml.get())) << c;
    }
}

// Writes typed values in one protocol, passes them as text to a message of the other, and reads
// them there with the matching typed readers, in both directions.
TEST(ProtocolRoundTrip, TypedValuesReadTheSameInBothProtocols) {
    for (bool binary : {false, true}) {
        Msg m(binary ? static_cast<QXL::QXLMessage*>(new QXL::QXLBinary()) : new QXAXML());
        ASSERT_EQ(m->create("packet"), 0);
        std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
        ASSERT_EQ(it->putValue(-7, "data/i"), 0);
        // 2^40 does not fit in 32 bits, so a reader that narrows the value would be noticed.
        ASSERT_EQ(it->putValue(1LL << 40, "data/ll"), 0);
        // 0.25 is exact in binary floating point, which lets the check below compare with plain
        // equality.
        ASSERT_EQ(it->putValue(0.25, "data/d"), 0);
        ASSERT_EQ(it->putValue(static_cast<time_t>(1234567890), "data/t"), 0);
        // The length is given because the bytes start with a NUL, at which a C string would end.
        ASSERT_EQ(it->putValueBase64(std::string("\0\1\2\xff", 4), "data/b"), 0);
        ASSERT_EQ(it->putValue(std::string("x"), "data/s"), 0);

        // Through the other protocol's text and back.
        std::unique_ptr<char, void (*)(void*)> text(m->toText(nullptr, "", QXL::QXL_PROTOCOL_VERSION), std::free);
        ASSERT_TRUE(text);
        Msg other(binary ? static_cast<QXL::QXLMessage*>(new QXAXML()) : new QXL::QXLBinary());
        ASSERT_EQ(other->parse(text.get(), static_cast<int>(std::strlen(text.get())), 0), 0) << text.get();
        std::unique_ptr<QXL::QXLMessageIterator> o(other->newIterator());
        // The start values differ from the stored ones, so a read that reports success without
        // writing its output fails the comparison.
        int i = 0;
        long long ll = 0;
        double d = 0;
        time_t t = 0;
        std::string b;
        EXPECT_EQ(o->getValue(i, "data/i"), 0);
        EXPECT_EQ(i, -7);
        EXPECT_EQ(o->getValue(ll, "data/ll"), 0);
        EXPECT_EQ(ll, 1LL << 40);
        EXPECT_EQ(o->getValue(d, "data/d"), 0);
        EXPECT_EQ(d, 0.25);
        EXPECT_EQ(o->getValue(t, "data/t"), 0);
        EXPECT_EQ(t, 1234567890);
        EXPECT_EQ(o->getValueBase64(b, "data/b"), 0);
        EXPECT_EQ(b, std::string("\0\1\2\xff", 4));
        // The seek moves the iterator onto data, which is why the next read uses the bare name
        // "s".
        ASSERT_EQ(o->seek(kData), 0) << "by id and by name alike";
        EXPECT_EQ(o->getValue(b, "s"), 0);
        EXPECT_EQ(b, "x");
    }
}

// Every typed reader of both protocols over the same texts, odd ones
// included: a text that is no value fails alike, with the same result.
TEST(ProtocolRoundTrip, TypedReadsOfAnyTextAgreeInBothProtocols) {
    const char* texts[] = {"",    "12",   " -3 ", "12abc", "abc",  "+",     "0x",   "0X",  "0xg",
                           "0x.", "0x1p3", "1e",  "1e5",   "inf",  "nan",   "true", "off", "AAEC/w==",
                           "A",   "99999999999999999999", "2008-03-07T14:05:09+0000", "2008-13-07T14:05:09+0000"};
    // Each reader's result and value as one text.
    auto reads = [](const QXL::QXLMessageIterator& it, const std::string& path) {
        int i = -5;
        long long ll = -5;
        double d = -5;
        time_t t = -5;
        bool b = false;
        std::string bytes = "unset";
        std::string out;
        out += std::to_string(it.getValue(i, path)) + ":" + std::to_string(i) + " ";
        out += std::to_string(it.getValue(ll, path)) + ":" + std::to_string(ll) + " ";
        out += std::to_string(it.getValue(d, path)) + ":" + std::to_string(d) + " ";
        out += std::to_string(it.getValue(t, path)) + ":" + std::to_string(t) + " ";
        out += std::to_string(it.getValue(b, path)) + ":" + std::to_string(b) + " ";
        out += std::to_string(it.getValueBase64(bytes, path)) + ":" + bytes;
        return out;
    };
    for (const char* text : texts) {
        std::string results[2];
        for (bool binary : {false, true}) {
            Msg m(binary ? static_cast<QXL::QXLMessage*>(new QXL::QXLBinary()) : new QXAXML());
            ASSERT_EQ(m->create("packet"), 0);
            std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
            ASSERT_EQ(it->putValue(std::string(text), "data/v"), 0);
            // The bool is the index: 0 holds the XML results and 1 the binary ones. The missing
            // path adds the results of reading an element that does not exist.
            results[binary] = reads(*it, "data/v") + " | " + reads(*it, "data/missing");
        }
        // Only agreement is demanded. What a text such as "0x" or "1e" should give is not fixed
        // here, so a change made in both protocols alike would pass.
        EXPECT_EQ(results[0], results[1]) << '"' << text << '"';
    }
}

TEST(ProtocolRoundTrip, DeferredPayloadSurvivesTheCrossing) {
    const char text[] = "<packet id=\"9\"><data><webcp><http_request><env><x>1</x></env></http_request></webcp></data>"
                        "<cookie/></packet>";
    // A writable copy, terminating NUL included, for the parse call that takes only a pointer. It
    // is declared before the message and so outlives it.
    std::vector<char> buf(text, text + sizeof text);
    Msg xml(new QXAXML());
    ASSERT_EQ(xml->parse(buf.data()), 0);
    // The parse succeeded, yet the payload has not been turned into a tree.
    EXPECT_FALSE(xml->isParsed());
    // Unread, the payload leaves as the very text it came in.
    char* raw = nullptr;
    int length = 0;
    ASSERT_EQ(xml->serialize(&raw, &length, nullptr, 0), 0);
    // The expected length is sizeof text, so the terminating NUL comes back as part of the output
    // too.
    EXPECT_EQ(take(raw, length), std::string(text, sizeof text));

    Msg binary(new QXL::QXLBinary());
    ASSERT_EQ(binary->parse(text, sizeof text, 0), 0);
    std::unique_ptr<QXL::QXLMessageIterator> it(binary->newIterator());
    std::string x;
    // Reads a value from deep inside the payload, which shows that the binary message holds it as
    // elements and not as one opaque text.
    EXPECT_EQ(it->getValue(x, "/data/webcp/http_request/env/x"), 0);
    EXPECT_EQ(x, "1");
}

}  // namespace
