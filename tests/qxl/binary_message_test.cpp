// The binary protocol: round trips through frames and XML text, the
// iterator's result codes and movement, subtree copies across forms, and a
// decoder that refuses hostile frames without leaking or keeping half a tree.
#include "protocol/binary.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/element_ids.h"
#include "protocol/element_map.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "message_bytes.h"

using QXL::QXLBinary;
using QXL::QXLMessage;
using QXL::QXLMessageIterator;

using qxl_test::frameOf;
using qxl_test::newPacket;
using qxl_test::textOf;

namespace {

constexpr int kData = QXL::elementId("data");
constexpr int kItem = QXL::elementId("item");
constexpr int kValue = QXL::elementId("value");
constexpr int kCode = QXL::elementId("code");
// An element id serves as a namespace here: setType takes it together with a type id from typeId,
// and the type then reads back as "qxa:env".
constexpr int kAgentNamespace = QXL::elementId("qxa");
constexpr int kEnvType = QXL::typeId("env");

typedef QXL::auto_destroy<QXLMessage> Msg;
typedef std::unique_ptr<QXLMessageIterator> Iter;

struct Freed {
    void operator()(char* p) const { std::free(p); }
};

// Takes over the text and frees it. A null pointer becomes "<null>", so that a missing result
// shows up as a failed comparison; building a std::string from null would be undefined.
std::string takeText(char* p) {
    std::unique_ptr<char, Freed> hold(p);
    return p != nullptr ? std::string(p) : std::string("<null>");
}

// The length is passed along, so NUL bytes inside a frame reach the parser instead of ending the
// input.
int parseInto(QXLMessage* m, const std::string& bytes) {
    return m->parse(bytes.data(), static_cast<int>(bytes.size()), 0);
}

// Builds frames by hand, for the decoder's refusals.
class FrameBuilder {
public:
    // Seven bits go into each byte, the lowest first, and the high bit says that more follow. For
    // 1000 the first byte is 104 | 0x80 = 0xE8 and the second 1000 >> 7 = 7.
    FrameBuilder& varint(uint64_t v) {
        while (v >= 0x80) {
            body_ += static_cast<char>(v | 0x80);
            v >>= 7;
        }
        body_ += static_cast<char>(v);
        return *this;
    }
    FrameBuilder& byte(uint8_t b) {
        body_ += static_cast<char>(b);
        return *this;
    }
    // A string is its length as a varint followed by the bytes, with no terminator.
    FrameBuilder& str(const std::string& s) {
        varint(s.size());
        body_ += s;
        return *this;
    }
    FrameBuilder& raw(const std::string& s) {
        body_ += s;
        return *this;
    }
    // A literal-named element head.
    FrameBuilder& element(const std::string& name, uint8_t flags) { return varint(0).str(name).byte(flags); }
    // Puts the magic and a four-byte little-endian length before the body. The length counts these
    // eight bytes too: a body of five bytes gives 13. A non-negative override is written in its
    // place, so a test can state a length that does not match the content.
    std::string frame(long lengthOverride = -1) const {
        uint32_t total = static_cast<uint32_t>(lengthOverride >= 0 ? lengthOverride : 8 + body_.size());
        std::string f = "QXB1";
        for (int i = 0; i < 4; ++i) f += static_cast<char>((total >> (8 * i)) & 0xff);
        return f + body_;
    }

private:
    std::string body_;
};

// Bits of the flag byte in an element's head. Each announces a part that follows: kAttrs a count
// and name/value pairs, kChildren a count and the child elements, kType and kTail strings. 0x40 is
// none of these bits, which one of the refused frames uses.
enum : uint8_t { kType = 1, kAttrs = 2, kText = 4, kChildren = 8, kTail = 16 };

// --- Round trips -----------------------------------------------------------

struct BuildCase {
    const char* name;
    std::function<void(QXLMessage*, QXLMessageIterator*)> build;
};

// The builders return void because the ASSERT macros need that. They start at the root and keep to
// element names that do not clash, as one test below runs them all on a single message.
std::vector<BuildCase> buildCases() {
    return {
        {"empty root", [](QXLMessage*, QXLMessageIterator*) {}},
        {"nested by id and name",
         [](QXLMessage*, QXLMessageIterator* it) {
             ASSERT_EQ(0, it->newChild(kData));
             // A path makes each missing step and leaves the iterator on the last one, so the
             // empty path on the next line writes the text of deeper itself.
             ASSERT_EQ(0, it->newChild("system/not_in_map/deeper"));
             ASSERT_EQ(0, it->putValue(std::string("leaf"), ""));
             ASSERT_EQ(0, it->seek("/data"));
             ASSERT_EQ(0, it->newChild(kItem));
             // Steps out of the first item, so that the second becomes its sibling and not its
             // child.
             ASSERT_EQ(0, it->seekParent());
             ASSERT_EQ(0, it->newChild(kItem));
         }},
        {"typed values",
         [](QXLMessage*, QXLMessageIterator* it) {
             ASSERT_EQ(0, it->putValue(-42, "v/int"));
             ASSERT_EQ(0, it->putValue(LLONG_MIN, "v/ll"));
             ASSERT_EQ(0, it->putValue(2.5, "v/double"));
             ASSERT_EQ(0, it->putValue(static_cast<time_t>(1204898709), "v/time"));
             // Nine bytes with a NUL and 0xff among them, which XML text cannot carry; in Base64
             // they pass through both forms.
             ASSERT_EQ(0, it->putValueBase64(std::string("\0\x01\xff bytes", 9), "v/b64"));
             // An XML parser turns a raw carriage return and line feed into a single line feed, so
             // this text comes back whole only if the carriage return is written as a character
             // reference.
             ASSERT_EQ(0, it->putValue(std::string("a<b&c>\"'\r\n\t end"), "v/text"));
             ASSERT_EQ(0, it->putValue(std::string("\xc3\xa9t\xc3\xa9"), "v/utf8"));
         }},
        {"element types",
         [](QXLMessage*, QXLMessageIterator* it) {
             ASSERT_EQ(0, it->newChild("a"));
             ASSERT_EQ(0, it->setType("urn:x", "T"));
             ASSERT_EQ(0, it->newChild("b"));
             ASSERT_EQ(0, it->setType("urn:x", "U"));  // reuses the parent's prefix
             // The iterator stands on b by now; back at the root, c becomes a sibling of a and
             // needs a namespace declaration of its own.
             ASSERT_EQ(0, it->seekRoot());
             ASSERT_EQ(0, it->newChild("c"));
             ASSERT_EQ(0, it->setType(kAgentNamespace, kEnvType));
         }},
        {"header fields",
         [](QXLMessage* m, QXLMessageIterator*) {
             // Versions are numbers with two decimal digits for each later part: 40102 stands for
             // 4.1.2. The values below sit on edges as well: a negative priority, the largest int
             // as a limit, and an ampersand in the uid that XML has to escape.
             ASSERT_EQ(0, m->setVersion(40102));
             ASSERT_EQ(0, m->setTime(1204898709));
             ASSERT_EQ(0, m->setProgress(1));
             ASSERT_EQ(0, m->setLog(0));
             ASSERT_EQ(0, m->setType(0x402));
             ASSERT_EQ(0, m->setID("id-1"));
             ASSERT_EQ(0, m->setPriority(-3));
             ASSERT_EQ(0, m->setUID("u&1"));
             ASSERT_EQ(0, m->setTimeout(30));
             ASSERT_EQ(0, m->setTimeoutLimit(INT_MAX));
         }},
        {"addressing fields",
         [](QXLMessage* m, QXLMessageIterator*) {
             ASSERT_EQ(0, m->setOrigin("webclient1"));
             ASSERT_EQ(0, m->setTarget("webcp"));
             // addTarget adds a second receiver beside the one setTarget named, where another
             // setTarget would replace it.
             ASSERT_EQ(0, m->addTarget("xslt"));
             ASSERT_EQ(0, m->setSession("s1"));
             ASSERT_EQ(0, m->setSessionID("42"));
         }},
        {"deepest nesting",
         [](QXLMessage*, QXLMessageIterator* it) {
             // Together with the root this is exactly QXL_BINARY_MAX_DEPTH levels, the deepest
             // tree that still makes a frame.
             for (int i = 1; i < QXL::QXL_BINARY_MAX_DEPTH; ++i) ASSERT_EQ(0, it->newChild("n"));
         }},
    };
}

TEST(BinaryRoundTrip, BuiltMessagesSurviveFramesAndXml) {
    for (const BuildCase& c : buildCases()) {
        SCOPED_TRACE(c.name);
        Msg m(newPacket());
        Iter it(m->newIterator());
        c.build(m.get(), it.get());
        // Both forms are taken from the built message and each is parsed into a new one. Each new
        // message must then give the same frame and the same text, so neither form may drop
        // anything the other carries, and writing must not depend on how the tree came about.
        std::string frame = frameOf(m.get());
        ASSERT_FALSE(frame.empty());
        std::string text = textOf(m.get());

        Msg fromFrame(new QXLBinary);
        ASSERT_EQ(0, parseInto(fromFrame.get(), frame));
        EXPECT_EQ(frame, frameOf(fromFrame.get()));
        EXPECT_EQ(text, textOf(fromFrame.get()));

        Msg fromXml(new QXLBinary);
        ASSERT_EQ(0, parseInto(fromXml.get(), text));
        EXPECT_EQ(text, textOf(fromXml.get()));
        EXPECT_EQ(frame, frameOf(fromXml.get()));
    }
}

TEST(BinaryRoundTrip, ValuesReadBackAfterTheTrip) {
    Msg m(newPacket());
    Iter it(m->newIterator());
    // All cases go into one message. The iterator is put back on the root before each, since a
    // builder leaves it wherever it finished and the relative paths would otherwise land there.
    for (const BuildCase& c : buildCases()) {
        ASSERT_EQ(0, it->seekRoot());
        c.build(m.get(), it.get());
    }
    Msg back(new QXLBinary);
    ASSERT_EQ(0, parseInto(back.get(), textOf(m.get())));
    Iter r(back->newIterator());

    int i = 0;
    long long ll = 0;
    double d = 0;
    time_t t = 0;
    std::string s;
    EXPECT_EQ(0, r->getValue(i, "v/int"));
    EXPECT_EQ(-42, i);
    EXPECT_EQ(0, r->getValue(ll, "v/ll"));
    EXPECT_EQ(LLONG_MIN, ll);
    EXPECT_EQ(0, r->getValue(d, "v/double"));
    EXPECT_EQ(2.5, d);
    EXPECT_EQ(0, r->getValue(t, "v/time"));
    EXPECT_EQ(1204898709, t);
    EXPECT_EQ(0, r->getValueBase64(s, "v/b64"));
    // The length is given because the value starts with a NUL; a string made from the bare literal
    // would be empty.
    EXPECT_EQ(std::string("\0\x01\xff bytes", 9), s);
    EXPECT_EQ(0, r->getValue(s, "v/text"));
    EXPECT_EQ("a<b&c>\"'\r\n\t end", s);
    EXPECT_EQ(0, r->getValue(s, "/data/system/not_in_map/deeper"));
    EXPECT_EQ("leaf", s);
    ASSERT_EQ(0, r->seek("/a/b"));
    // getType joins the namespace and the type name with a colon. It gives the namespace itself,
    // not the prefix, so b reads the same although its prefix was declared on a.
    EXPECT_EQ("urn:x:U", r->getType());
    ASSERT_EQ(0, r->seek("/c"));
    EXPECT_EQ("qxa:env", r->getType());

    int v = 0;
    std::string id;
    EXPECT_EQ(0, back->getVersion(v));
    EXPECT_EQ(40102, v);
    EXPECT_EQ(0, back->getID(id));
    EXPECT_EQ("id-1", id);
    EXPECT_EQ(0, back->getTimeoutLimit(v));
    EXPECT_EQ(INT_MAX, v);
    EXPECT_EQ("webclient1", back->getOrigin());
    EXPECT_EQ("webcp", back->getTarget());
    EXPECT_EQ(0, back->getSessionID(id));
    EXPECT_EQ("42", id);
}

// XML in, XML out: what a fixture or the XML protocol hands over keeps its
// attributes, types, declarations in use and mixed content.
TEST(BinaryRoundTrip, XmlTextSurvivesTheBinaryForm) {
    const char* const texts[] = {
        "<packet version=\"4.0.0\" type=\"2\" id=\"7\"><data><ok/></data></packet>",
        "<packet><x a=\"1\" b=\"q&quot;&lt;&amp;\">v</x><y/></packet>",
        ("<p><a xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"urn:t\" "
         "xsi:type=\"ns1:T\">1</a></p>"),
        "<p>head<b>in</b>middle<c/>tail</p>",
        "<p xmlns=\"urn:default\"><h:x xmlns:h=\"urn:h\" h:at=\"1\"/></p>",
        "<p>\n  <a>1</a>\n  <b>2</b>\n</p>",
        "<p progress=\"maybe\" time=\"not a time\"/>",
    };
    // Each text is already in the form the writer gives, down to quotes and escapes, so only the
    // XML declaration before it and the line end after it are added. The second trip goes through
    // a frame, which must carry the attributes, whitespace and mixed content too.
    for (const char* xml : texts) {
        SCOPED_TRACE(xml);
        Msg m(new QXLBinary);
        ASSERT_EQ(0, parseInto(m.get(), xml));
        std::string text = textOf(m.get());
        EXPECT_EQ(std::string("<?xml version=\"1.0\"?>\n") + xml + "\n", text);
        Msg again(new QXLBinary);
        ASSERT_EQ(0, parseInto(again.get(), frameOf(m.get())));
        EXPECT_EQ(text, textOf(again.get()));
    }
}

TEST(BinaryRoundTrip, XmlLayoutOfHeaderAndTypes) {
    Msg m(newPacket());
    ASSERT_EQ(0, m->setVersion(40000));
    ASSERT_EQ(0, m->setProgress(1));
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->newChild("a"));
    ASSERT_EQ(0, it->setType("urn:x", "T"));
    // Progress 1 is written as "on" and 40000 as "4.0.0". The type brings its two namespace
    // declarations along on the element that carries it, with a made-up prefix ns1.
    EXPECT_EQ(
        "<?xml version=\"1.0\"?>\n<packet version=\"4.0.0\" progress=\"on\"><a "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"urn:x\" xsi:type=\"ns1:T\"/></packet>\n",
        textOf(m.get()));
}

// A header value the field cannot hold stays visible as the attribute it
// was, and setting the field replaces it.
// An element read where it lies in a parsed tree makes the message its
// copy would make once written out and parsed: header attributes, element
// types, and the namespaces it names that are declared above it (unless a
// nearer declaration of the prefix hides them). A type whose prefix is
// declared above the element is kept, where the copy lost it: the copy
// declares only the prefixes of names, not those inside attribute values.
TEST(BinaryRoundTrip, AnElementOfATreeReadsAsItsCopyWrittenOut) {
    struct Case {
        const char* what;
        const char* document;
        const char* typeKept;  // a type the copy loses and the reading keeps
    };
    const Case cases[] = {
        {"header and types",
         "<outer><packet type=\"2\" id=\"7\"><target>securitym</target><data><check xmlns:q=\"qxa\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"q:id_scope\"><eid>e</eid>"
         "</check></data></packet></outer>", nullptr},
        {"namespace declared above", "<outer xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><packet><a:x b:y=\"1\">t</a:x>"
                                     "</packet></outer>", nullptr},
        {"type prefix declared above", "<outer xmlns:q=\"qxa\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                       "<packet><v xsi:type=\"q:env\">1</v></packet></outer>",
         "<v xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"qxa\" xsi:type=\"ns1:env\">"},
        {"prefix shadowed below", "<outer xmlns:a=\"urn:outer\"><mid xmlns:a=\"urn:inner\"><packet><a:x/></packet>"
                                  "</mid></outer>", nullptr},
        {"default namespace above", "<outer xmlns=\"urn:d\"><packet><x>1</x></packet></outer>", nullptr},
        {"mixed content", "<outer><packet>a<b>c</b>d &amp; e<c/></packet></outer>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xmlDocPtr doc = xmlReadMemory(c.document, static_cast<int>(std::strlen(c.document)), nullptr, nullptr, 0);
        ASSERT_NE(nullptr, doc);
        xmlNodePtr element = xmlDocGetRootElement(doc);
        // Goes down from the root by way of first children until it meets packet. It follows
        // elements only, so it ends with null, which the check below reports, when a first child
        // is text or there is none.
        while (element && xmlStrcmp(element->name, BAD_CAST "packet") != 0)
            element = element->children && element->children->type == XML_ELEMENT_NODE ? element->children : nullptr;
        ASSERT_NE(nullptr, element);

        // The copy of the element in a document of its own, written out.
        xmlDocPtr copy = xmlNewDoc(BAD_CAST "1.0");
        // The last argument asks for a copy with attributes and the whole subtree. Once set as the
        // root, the copied element belongs to the new document and is released with it.
        xmlDocSetRootElement(copy, xmlDocCopyNode(element, copy, 1));
        xmlChar* text = nullptr;
        int size = 0;
        xmlDocDumpMemory(copy, &text, &size);
        Msg written(new QXLBinary);
        EXPECT_EQ(0, written->parse(reinterpret_cast<const char*>(text), size, 0));
        // The message keeps nothing of this buffer: it is written out again below, after text and
        // document are gone.
        xmlFree(text);
        xmlFreeDoc(copy);

        QXL::auto_destroy<QXLBinary> read(new QXLBinary);
        EXPECT_EQ(0, read->parseElement(element));
        // The two readings differ here on purpose, so only the element with its type is looked
        // for. The prefix q has become ns1, as the writer names prefixes itself.
        if (c.typeKept) {
            EXPECT_NE(std::string::npos, textOf(read.get()).find(c.typeKept)) << textOf(read.get());
        } else {
            EXPECT_EQ(textOf(written.get()), textOf(read.get()));
            EXPECT_EQ(frameOf(written.get()), frameOf(read.get()));
        }
        xmlFreeDoc(doc);
    }
    // What is no element makes no message.
    QXL::auto_destroy<QXLBinary> none(new QXLBinary);
    EXPECT_EQ(-1, none->parseElement(nullptr));
}

TEST(BinaryHeader, UnreadableHeaderTextStaysUntilSet) {
    Msg m(new QXLBinary);
    // "4.1" is read as 4 * 100 + 1 = 401. Written with three parts again, that number is 0.4.1, as
    // the text below shows. "maybe" is no progress value, so reading it answers -1.
    ASSERT_EQ(0, parseInto(m.get(), "<p version=\"4.1\" progress=\"maybe\"/>"));
    int v = 0;
    EXPECT_EQ(0, m->getVersion(v));
    EXPECT_EQ(401, v);
    EXPECT_EQ(-1, m->getProgress(v));
    ASSERT_EQ(0, m->setProgress(0));
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<p version=\"0.4.1\" progress=\"off\"/>\n", textOf(m.get()));
    time_t t = 0;
    EXPECT_EQ(-1, m->getTime(t));
}

// The sender and receivers are no elements of the tree: a request's own
// "src" (a host to answer, say) stays apart, and the XML form shows the
// operator names as the base layout's top-level leaves.
TEST(BinaryHeader, AddressingTravelsBesideTheTree) {
    Msg m(newPacket());
    Iter it(m->newIterator());
    // Written before any addressing is set, yet the XML text below shows src after origin, target
    // and session_id: the header leaves come first whatever the order of the calls.
    ASSERT_EQ(0, it->putValue(std::string("h1"), "src/host"));
    ASSERT_EQ(0, m->setOrigin("webclient2"));
    ASSERT_EQ(0, m->setTarget("first"));
    ASSERT_EQ(0, m->setTarget("webcp"));  // replaces the first receiver
    ASSERT_EQ(0, m->addTarget("xslt"));
    ASSERT_EQ(0, m->setSessionID("77"));
    ASSERT_EQ(0, it->seekRoot());
    // The names that appear as elements in the XML text cannot be reached by an iterator, not even
    // below the message's own src.
    EXPECT_EQ(-1, it->seek("origin"));
    EXPECT_EQ(-1, it->seek("target"));
    EXPECT_EQ(-1, it->seek("src/target"));
    std::string session;
    // The session and the session id are separate fields; setting the id leaves the session unset,
    // which answers -1.
    EXPECT_EQ(-1, m->getSession(session));

    const std::string text =
        "<?xml version=\"1.0\"?>\n<packet><origin>webclient2</origin><target>webcp</target><target>xslt</target>"
        "<session_id>77</session_id><src><host>h1</host></src></packet>\n";
    EXPECT_EQ(text, textOf(m.get()));
    Msg back(new QXLBinary);
    ASSERT_EQ(0, parseInto(back.get(), text));
    // Equal frames show that parsing took the leaves back into the header. Had they stayed in the
    // tree, the text alone could still look the same.
    EXPECT_EQ(frameOf(m.get()), frameOf(back.get()));
    EXPECT_EQ("webclient2", back->getOrigin());

    // Indented XML: the whitespace around what was taken goes with it; a
    // "target" with attributes, or one inside "src", is content.
    Msg indented(new QXLBinary);
    ASSERT_EQ(0, parseInto(indented.get(),
                           "<packet>\n  <origin>a</origin>\n  <src>\n    <target>s</target>\n  </src>\n  "
                           "<target kind=\"x\">kept</target>\n</packet>"));
    EXPECT_EQ("a", indented->getOrigin());
    EXPECT_EQ("", indented->getTarget());
    Iter ii(indented->newIterator());
    EXPECT_EQ(-1, ii->seek("origin"));
    EXPECT_EQ(0, ii->seek("/src/target"));
    EXPECT_EQ(0, ii->seek("/target"));
}

// --- Iterator contract -----------------------------------------------------

TEST(BinaryIterator, ResultCodesAndMovement) {
    Msg m(newPacket());
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->newChild("a/b"));
    ASSERT_EQ(0, it->newChild("/a/b"));  // "a" reused, a second "b" appended
    ASSERT_EQ(0, it->seekRoot());

    EXPECT_EQ(0, it->seek(""));
    EXPECT_EQ("packet", it->getName());
    EXPECT_EQ(-1, it->seekParent());
    // An empty step and a step that names no child both fail. "a/b/c" finds its first two steps
    // and still leaves the iterator on packet: a seek moves all the way or not at all.
    for (const char* bad : {"a//b", "a/", "x", "a/b/c", "/a/x"}) {
        EXPECT_EQ(-1, it->seek(bad)) << bad;
        EXPECT_EQ("packet", it->getName()) << bad;  // unchanged
    }
    ASSERT_EQ(0, it->seek("a"));
    ASSERT_EQ(0, it->firstChild());
    EXPECT_EQ(0, it->nextSibling());
    EXPECT_EQ(-1, it->nextSibling());
    EXPECT_EQ(0, it->seek("/"));
    EXPECT_EQ("packet", it->getName());
    EXPECT_EQ(0, it->firstChild("a"));
    // The failed search leaves the iterator on a, which the search for b on the next line depends
    // on.
    EXPECT_EQ(-1, it->firstChild("zz"));
    EXPECT_EQ(0, it->firstChild("b"));
    EXPECT_EQ(0, it->nextSibling("b"));
    EXPECT_EQ(-1, it->nextSibling("b"));

    // Reads come back where they started; a missing path answers -1.
    std::string s = "untouched";
    ASSERT_EQ(0, it->seekRoot());
    EXPECT_EQ(-1, it->getValue(s, "nope"));
    // An element without text is present all the same: the read succeeds and clears the string.
    // Only a missing path answers -1.
    EXPECT_EQ(0, it->getValue(s, "a/b"));
    EXPECT_EQ("", s);
    EXPECT_EQ("packet", it->getName());
    EXPECT_EQ(0, it->putValue(std::string("&#65;"), "a/new"));  // stored as given
    EXPECT_EQ("packet", it->getName());
    EXPECT_EQ(0, it->getValue(s, "a/new"));
    EXPECT_EQ("&#65;", s);

    // Paths that name nothing create nothing.
    std::string before = frameOf(m.get());
    for (const char* bad : {"", "/", "x//y", "x/"}) EXPECT_EQ(-1, it->newChild(bad)) << bad;
    // In "x//y" and "x/" the first step is well formed, so a path checked only while it is being
    // made would leave an x behind; the unchanged frame rules that out.
    EXPECT_EQ(before, frameOf(m.get()));
}

TEST(BinaryIterator, NoTreeAnswersNoCurrentNode) {
    Msg m(new QXLBinary);
    Iter it(m->newIterator());
    std::string s;
    int i = 0;
    // Without a tree, movement, reads and writes answer -2, which tells this state from a path
    // that was not found. remove and setType answer -1 here, and calls that return a pointer give
    // null.
    EXPECT_EQ(-2, it->seek("a"));
    EXPECT_EQ(-2, it->seekRoot());
    EXPECT_EQ(-2, it->seekParent());
    EXPECT_EQ(-2, it->firstChild());
    EXPECT_EQ(-2, it->nextSibling("x"));
    EXPECT_EQ(-2, it->getValue(s, ""));
    EXPECT_EQ(-2, it->getValue(i, kData));
    EXPECT_EQ(-2, it->newChild("a"));
    EXPECT_EQ(-2, it->putValue(1, "a"));
    EXPECT_EQ(-1, it->remove());
    EXPECT_EQ(-1, it->setType("a", "b"));
    EXPECT_EQ(nullptr, it->serializeFromChild());
    EXPECT_EQ("", it->getName());
    char* out = nullptr;
    EXPECT_EQ(-1, m->serialize(&out, &i, nullptr, 0));
    EXPECT_EQ(nullptr, m->toText(nullptr, "", 40000));
    EXPECT_EQ(nullptr, m->copy(false));
}

TEST(BinaryIterator, IdsAndTypes) {
    Msg m(newPacket());
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->newChild(kData));
    EXPECT_EQ("data", it->getName());
    ASSERT_EQ(0, it->putValue(7, kCode));  // under the current node, which stays
    EXPECT_EQ("data", it->getName());
    int code = 0;
    EXPECT_EQ(0, it->getValue(code, "code"));
    EXPECT_EQ(7, code);
    // The id 0 names no step: the seek succeeds and the iterator stays on data.
    EXPECT_EQ(0, it->seek(0));
    EXPECT_EQ("data", it->getName());
    EXPECT_EQ(0, it->getValue(code, kCode));

    EXPECT_EQ(-1, it->seek(999999));
    // An id outside the map still makes an element, under a fixed placeholder name. The seek for
    // the same id failed before and finds it afterwards. The iterator ends on this element, so the
    // setType calls below act on it.
    ASSERT_EQ(0, it->newChild(999999));
    EXPECT_EQ("INVALID_XML_TAG", it->getName());
    ASSERT_EQ(0, it->seekParent());
    EXPECT_EQ(0, it->seek(999999));

    EXPECT_EQ(-1, it->setType(999999, kEnvType));
    EXPECT_EQ(-1, it->setType(kAgentNamespace, 999999));
    // Both refused calls leave no half of a type behind.
    EXPECT_EQ("", it->getType());
    EXPECT_EQ(-1, it->setType("urn:y", "Z:"));  // the XML form could not carry it
    EXPECT_EQ(-1, it->setType("", "Z"));
    EXPECT_EQ(0, it->setType(kAgentNamespace, kEnvType));
    EXPECT_EQ(0, it->setType("urn:y", "Z"));  // replaces, never doubles
    EXPECT_EQ("urn:y:Z", it->getType());

    // Back to data, because deleteChild looks among the children of the current element. It takes
    // the placeholder away, and its id is then no longer found.
    ASSERT_EQ(0, it->seekParent());
    EXPECT_EQ(0, it->deleteChild(999999));
    EXPECT_EQ("data", it->getName());
    EXPECT_EQ(-1, it->seekPresence(999999));
    // seekPresence only tells whether the element is there; the iterator remains on data.
    EXPECT_EQ(0, it->seekPresence(kCode));
    EXPECT_EQ("data", it->getName());
}

struct ReadCase {
    // What each kind of read gives for one text. For numbers 0 means read and 1 that no digits
    // were found, 3 is a text that is no time, and -1 one that is no truth value. "12abc" gives
    // 12, as reading stops at the first character that does not belong to the number.
    const char* text;
    int rcLL;
    long long ll;
    int rcD;
    int rcTime;
    int i;
    int rcBool;
    bool b;
};

TEST(BinaryIterator, TextFormsOfValues) {
    const ReadCase cases[] = {
        {"12abc", 0, 12, 0, 3, 12, -1, false}, {"abc", 1, 0, 1, 3, 0, -1, false}, {"1", 0, 1, 0, 3, 1, 0, true},
        {"off", 1, 0, 1, 3, 0, 0, false},      {"", 1, 0, 1, 3, 0, -1, false},
    };
    Msg m(newPacket());
    Iter it(m->newIterator());
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The first round makes v and the later ones replace its text, so there is one v
        // throughout.
        ASSERT_EQ(0, it->putValue(std::string(c.text), "v"));
        long long ll = 0;
        double d = 0;
        time_t t = 0;
        // Reading an int answers 0 for each of these texts, even "abc", which gives 0. The preset
        // -5 shows that the value was really written; b starts as the opposite of what is expected
        // for the same reason.
        int i = -5;
        bool b = !c.b;
        EXPECT_EQ(c.rcLL, it->getValue(ll, "v"));
        if (c.rcLL == 0) {
            EXPECT_EQ(c.ll, ll);
        }
        EXPECT_EQ(c.rcD, it->getValue(d, "v"));
        EXPECT_EQ(c.rcTime, it->getValue(t, "v"));
        EXPECT_EQ(0, it->getValue(i, "v"));
        EXPECT_EQ(c.i, i);
        EXPECT_EQ(c.rcBool, it->getValue(b, "v"));
        if (c.rcBool == 0) {
            EXPECT_EQ(c.b, b);
        }
    }
    ASSERT_EQ(0, it->putValue(1.5, "v"));
    std::string s;
    ASSERT_EQ(0, it->getValue(s, "v"));
    // A double is stored as text with six decimals.
    EXPECT_EQ("1.500000", s);
    ASSERT_EQ(0, it->putValue(static_cast<time_t>(0), "v"));
    ASSERT_EQ(0, it->getValue(s, "v"));
    EXPECT_EQ(QXL::time2str(0), s);
    ASSERT_EQ(0, it->putValue(std::string("!!"), "v"));
    EXPECT_EQ(-1, it->getValueBase64(s, "v"));
    // The form with a length keeps a NUL inside the value, and so does reading it into a string.
    ASSERT_EQ(0, it->putValue("a\0b", 3, kValue));
    ASSERT_EQ(0, it->getValue(s, kValue));
    EXPECT_EQ(std::string("a\0b", 3), s);
    // Null is refused when a length comes with it, and so is a negative length. Null with length
    // 0, further down, is a proper empty value and clears the text.
    EXPECT_EQ(-1, it->putValue(nullptr, 2, kValue));
    EXPECT_EQ(-1, it->putValue("x", -1, kValue));
    ASSERT_EQ(0, it->getValue(s, kValue));
    EXPECT_EQ(std::string("a\0b", 3), s);  // a refused value leaves the old one
    ASSERT_EQ(0, it->putValue(nullptr, 0, kValue));
    ASSERT_EQ(0, it->getValue(s, kValue));
    EXPECT_EQ("", s);
    ASSERT_EQ(0, it->putValueBase64("\x00\x01", 2, kValue));
    // Written by id and read by name: kValue and "value" reach the same element.
    ASSERT_EQ(0, it->getValueBase64(s, "value"));
    EXPECT_EQ(std::string("\x00\x01", 2), s);
}

TEST(BinaryIterator, WritingTextReplacesChildrenAndKeepsIteratorsSafe) {
    Msg m(newPacket());
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->newChild("a/b/c"));
    // The text replaces a's children, under this iterator's feet.
    ASSERT_EQ(0, it->putValue(std::string("flat"), "/a"));
    // The iterator stood on c, which went with the old children of a. It now stands on a, and from
    // there b is no longer found.
    EXPECT_EQ("a", it->getName());
    EXPECT_EQ(-1, it->seek("b"));
    std::string s;
    EXPECT_EQ(0, it->getValue(s, ""));
    EXPECT_EQ("flat", s);
}

TEST(BinaryIterator, ValuesUnderANewElementAreMadeOnceAndThenReplaced) {
    Msg m(newPacket());
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->newChild("fresh"));
    // The first write makes x and y, the second finds them and replaces the text. The same holds
    // for the write by id below and for its form with a length.
    ASSERT_EQ(0, it->putValue(std::string("1"), "x/y"));
    ASSERT_EQ(0, it->putValue(std::string("2"), "x/y"));
    ASSERT_EQ(0, it->putValue(std::string("3"), kValue));
    ASSERT_EQ(0, it->putValue("4", 1, kValue));
    // The path is refused before anything is made, so the text below shows x with its single child
    // y.
    EXPECT_EQ(-1, it->putValue(std::string("5"), "x//z"));
    EXPECT_EQ("fresh", it->getName());
    EXPECT_EQ("<fresh><x><y>2</y></x><value>4</value></fresh>", takeText(it->serializeFromChild()));
}

TEST(BinaryIterator, MixedContentIsKept) {
    Msg m(new QXLBinary);
    ASSERT_EQ(0, parseInto(m.get(), "<p><b>in</b>middle<c/>tail</p>"));
    Iter it(m->newIterator());
    std::string s;
    EXPECT_EQ(0, it->getValue(s, ""));
    EXPECT_EQ("middle", s);  // the first text, as the XML iterator reads it
    ASSERT_EQ(0, it->firstChild());
    EXPECT_EQ("b", it->getName());
    // The text after b belongs to the content of p and not to b, so removing the element must
    // leave "middle" in place, ahead of c.
    ASSERT_EQ(0, it->remove());
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<p>middle<c/>tail</p>\n", textOf(m.get()));
}

TEST(BinaryIterator, IteratorsAreIndependentOfTheMessage) {
    Msg m(newPacket());
    Iter keep(m->newIterator());
    {
        Iter it(m->newIterator());
        ASSERT_EQ(0, it->newChild("a"));
        // Without copying, a clone has its own position in the same tree. What the twin writes
        // below a is therefore visible to the older iterator, whose place at the root does not
        // change.
        Iter twin(it->clone(false));
        EXPECT_EQ("a", twin->getName());
        ASSERT_EQ(0, twin->putValue(1, "x"));
    }
    int x = 0;
    EXPECT_EQ(0, keep->getValue(x, "a/x"));
    EXPECT_EQ(1, x);
    EXPECT_EQ("packet", keep->getName());

    // A tree replaced by a parse re-anchors old iterators at the new root.
    ASSERT_EQ(0, keep->seek("a"));
    ASSERT_EQ(0, parseInto(m.get(), "<fresh><z/></fresh>"));
    EXPECT_EQ("fresh", keep->getName());
    EXPECT_EQ(0, keep->seek("z"));
}

TEST(BinaryIterator, CloneWithCopyStandsAtTheSamePlaceInTheCopy) {
    Msg m(newPacket());
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->newChild("a"));
    ASSERT_EQ(0, it->seekRoot());
    // A path of one step adds a new element even where one of that name exists, so this is a
    // second a, and only it gets a b.
    ASSERT_EQ(0, it->newChild("a"));
    ASSERT_EQ(0, it->newChild("b"));
    Iter c(it->clone(true));
    ASSERT_TRUE(c);
    Msg copy(c->getMessage());
    ASSERT_NE(m.get(), copy.get());
    EXPECT_EQ("b", c->getName());
    ASSERT_EQ(0, c->putValue(std::string("only in copy"), ""));
    ASSERT_EQ(0, c->seekParent());
    EXPECT_EQ(-1, c->nextSibling());  // the second "a", as in the original
    // The seek takes the first a it meets, which has no b, and does not go on to the second. The
    // iterator could reach b only by standing in the right a from the start.
    EXPECT_EQ(-1, c->seek("/a/b"));
    std::string s;
    // The text written through the clone must not show in the original.
    EXPECT_EQ(0, it->getValue(s, ""));
    EXPECT_EQ("", s);
}

// --- Subtrees across forms -------------------------------------------------

TEST(BinarySubtree, SerializeFromChildGivesXmlThatDeserializesBack) {
    Msg m(newPacket());
    ASSERT_EQ(0, m->setID("r1"));
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->newChild("a"));
    ASSERT_EQ(0, it->setType("urn:x", "T"));
    ASSERT_EQ(0, it->putValue(std::string("v&"), "b"));

    char* text = nullptr;
    int length = 0;
    ASSERT_EQ(0, it->serializeFromChild(&text, &length));
    std::string xml = takeText(text);
    // The reported length includes the terminating NUL, so it is one more than the size of the
    // string.
    EXPECT_EQ(static_cast<int>(xml.size()) + 1, length);
    EXPECT_EQ(
        "<a xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"urn:x\" "
        "xsi:type=\"ns1:T\"><b>v&amp;</b></a>",
        xml);

    Msg other(newPacket("other"));
    Iter o(other->newIterator());
    ASSERT_EQ(0, o->deserializeToChild(xml.c_str(), static_cast<int>(xml.size()) + 1));  // NUL counted
    // Copies the element the other iterator stands on with all below it: first a, then, after the
    // seekRoot, the whole packet.
    ASSERT_EQ(0, o->copyToChild(it.get()));
    ASSERT_EQ(0, it->seekRoot());
    ASSERT_EQ(0, o->copyToChild(it.get()));  // the root brings its header as attributes
    std::string frame = frameOf(m.get());
    // The same call takes a frame as well as XML text and tells the two apart by the bytes.
    ASSERT_EQ(0, o->deserializeToChild(frame.data(), static_cast<int>(frame.size())));
    // The iterator stays on its element through each of the four additions, so they become
    // siblings in the order of the calls: a twice, then packet twice.
    EXPECT_EQ("other", o->getName());
    std::string again = takeText(other->toText(nullptr, "", 40000));
    const char* a = "<a xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"urn:x\" "
                    "xsi:type=\"ns1:T\"><b>v&amp;</b></a>";
    std::string p = std::string("<packet id=\"r1\">") + a + "</packet>";
    EXPECT_EQ(std::string("<?xml version=\"1.0\"?>\n<other>") + a + a + p + p + "</other>\n", again);

    // Text that does not parse, a null text and a null source are refused with -1.
    EXPECT_EQ(-1, o->deserializeToChild("<unclosed>"));
    EXPECT_EQ(-1, o->deserializeToChild(nullptr));
    EXPECT_EQ(-1, o->copyToChild(nullptr));
}

TEST(BinarySubtree, CopyIntoOwnDescendantTerminates) {
    Msg m(newPacket());
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->newChild("a/b"));
    Iter top(m->newIterator());
    // The root is copied below b, which lies within that root. The source would grow with each
    // element added if it were read while being written, so the copy must be of the tree as it was
    // before the call.
    ASSERT_EQ(0, it->copyToChild(top.get()));
    ASSERT_EQ(0, it->seek("packet/a/b"));
}

// --- Messages ----------------------------------------------------------------

TEST(BinaryMessage, CopiesAreDeepAndIndependent) {
    Msg m(newPacket());
    ASSERT_EQ(0, m->setID("x"));
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->putValue(1, "a/b"));
    Msg c(m->copy(false));
    Msg h(m->hardcopy());
    ASSERT_TRUE(c.get() && h.get());
    EXPECT_EQ(frameOf(m.get()), frameOf(c.get()));
    EXPECT_EQ(frameOf(m.get()), frameOf(h.get()));
    // Changes the original after both copies were made; the copy must still read 1.
    ASSERT_EQ(0, it->putValue(2, "a/b"));
    int v = 0;
    Iter ci(c->newIterator());
    EXPECT_EQ(0, ci->getValue(v, "a/b"));
    EXPECT_EQ(1, v);
}

TEST(BinaryMessage, AttachSharesAndDetachSeparates) {
    Msg a(newPacket());
    Msg b(new QXLBinary);
    // From here both messages have one tree: x, written through a, is found through b. After
    // detach each has its own, so y reaches a alone.
    b->attach(a.get());
    Iter ia(a->newIterator());
    ASSERT_EQ(0, ia->putValue(1, "x"));
    Iter ib(b->newIterator());
    EXPECT_EQ(0, ib->seekPresence("x"));
    ASSERT_EQ(0, b->detach());
    ASSERT_EQ(0, ia->putValue(2, "y"));
    EXPECT_EQ(-1, ib->seekPresence("y"));
    // release hands back the message itself, and detach has nothing to do after it and answers -1.
    EXPECT_EQ(b.get(), b->release());
    EXPECT_EQ(-1, b->detach());
}

TEST(BinaryMessage, LoadReadsFramesAndXmlFiles) {
    Msg m(newPacket());
    ASSERT_EQ(0, m->setVersion(40000));
    std::string frame = frameOf(m.get());
    // mkstemp writes the name it chose over the X characters, so this has to be a writable array.
    // Its descriptor is closed at once because the file is opened again by name.
    char path[] = "/tmp/qxl_binary_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE* f = std::fopen(path, "wb");
    std::fwrite(frame.data(), 1, frame.size(), f);
    std::fclose(f);
    Msg loaded(new QXLBinary);
    EXPECT_EQ(0, loaded->load(path));
    EXPECT_EQ(frame, frameOf(loaded.get()));
    // Writes the message as XML over the frame. load is called the same way for both, so it has to
    // recognise the form from the content.
    m->toTextFile(path);
    EXPECT_EQ(0, loaded->load(path));
    EXPECT_EQ(frame, frameOf(loaded.get()));
    std::remove(path);
    // A failed load does not fall back to what was loaded before: the message has no tree
    // afterwards, and frameOf gives the empty string.
    EXPECT_EQ(-1, loaded->load(path));
    EXPECT_EQ("", frameOf(loaded.get()));
}

// --- Hostile input -----------------------------------------------------------

std::string validFrame() {
    Msg m(newPacket());
    m->setID("abc");
    Iter it(m->newIterator());
    // putValue leaves the iterator on the root, so the type goes to packet. The frame thus has a
    // header field, a type, nested children and text, and cutting it short can strike any of them.
    it->putValue(std::string("text"), "/data/name");
    it->setType("urn:x", "T");
    return frameOf(m.get());
}

TEST(BinaryDecoder, RefusesBadFramesAndKeepsNoTree) {
    std::string good = validFrame();
    std::string deep;
    {
        FrameBuilder b;
        b.varint(0);
        // Each n announces one child, the next n, and the last has none. Under the header bits
        // this makes QXL_BINARY_MAX_DEPTH + 2 levels.
        for (int i = 0; i <= QXL::QXL_BINARY_MAX_DEPTH; ++i) b.element("n", kChildren).varint(1);
        b.element("n", 0);
        deep = b.frame();
    }
    struct Bad {
        const char* why;
        std::string bytes;
    };
    // A body starts with the header bits as a varint and the fields they announce, then the root
    // element; the name id 0 says that a literal name follows. So varint(0).element("p", 0) is the
    // five bytes 0, 0, 1, 'p', 0 and a frame of 13 bytes. The overflowing varint has nine bytes of
    // seven bits, 63 in all, and a tenth that adds seven more, past the 64 that fit.
    std::vector<Bad> bad = {
        {"wrong magic", "QXB2" + good.substr(4)},
        {"length over the buffer", FrameBuilder().varint(0).element("p", 0).frame(100)},
        {"length under the content", FrameBuilder().varint(0).element("p", 0).raw("zz").frame(11)},
        {"oversized frame", FrameBuilder().varint(0).element("p", 0).frame(QXL::QXL_BINARY_MAX_FRAME + 1)},
        {"overflowing varint", FrameBuilder().varint(2).raw(std::string(9, '\xff')).raw("\x7f").element("p", 0).frame()},
        {"bytes after the tree", FrameBuilder().varint(0).element("p", 0).raw("zz").frame()},
        {"header bits out of range", FrameBuilder().varint(1 << 12).element("p", 0).frame()},
        {"int field out of range", FrameBuilder().varint(1).varint(uint64_t(1) << 40).element("p", 0).frame()},
        {"name longer than frame", FrameBuilder().varint(0).varint(0).varint(1000).raw("p").byte(0).frame()},
        {"empty name", FrameBuilder().varint(0).element("", 0).frame()},
        {"name with slash", FrameBuilder().varint(0).element("a/b", 0).frame()},
        {"unknown id", FrameBuilder().varint(0).varint(999999).byte(0).frame()},
        {"unknown flags", FrameBuilder().varint(0).element("p", 0x40).frame()},
        {"tail on the root", FrameBuilder().varint(0).element("p", kTail).str("t").frame()},
        {"type without namespace", FrameBuilder().varint(0).element("p", kType).str("T").frame()},
        {"duplicate attribute",
         FrameBuilder().varint(0).element("p", kAttrs).varint(2).str("a").str("1").str("a").str("2").frame()},
        {"header twice", FrameBuilder().varint(1 << 5).str("i").element("p", kAttrs).varint(1).str("id").str("j").frame()},
        {"zero children", FrameBuilder().varint(0).element("p", kChildren).varint(0).frame()},
        {"children past the end", FrameBuilder().varint(0).element("p", kChildren).varint(5).element("c", 0).frame()},
        {"too deep", deep},
        {"xml with an entity",
         "<!DOCTYPE p [<!ENTITY e \"boom\">]><p>&e;</p>"},
        {"xml entity in attribute", "<!DOCTYPE p [<!ENTITY e \"boom\">]><p a=\"&e;\"/>"},
        {"external entity", "<!DOCTYPE p [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><p>&e;</p>"},
        {"xml without root", "<?xml version=\"1.0\"?>"},
        {"empty", ""},
    };
    // Each proper prefix, from no bytes to all but the last, must be refused; the full length is
    // left out, as that frame is valid.
    for (size_t n = 0; n < good.size(); ++n) bad.push_back({"truncated", good.substr(0, n)});

    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        // The message starts with a tree of its own, so the -2 below shows that a failed parse
        // drops the old tree as well as what it had read.
        Msg m(newPacket());
        EXPECT_EQ(-1, parseInto(m.get(), b.bytes));
        Iter it(m->newIterator());
        EXPECT_EQ(-2, it->seekRoot());
        EXPECT_EQ("", frameOf(m.get()));
        auto factory = QXL::getMsgVocabulary().at("QXLBinary");
        // The factory makes no message from such bytes and answers null, so there is no empty one
        // for a caller to mistake for content.
        Msg viaFactory(factory->newMessage(b.bytes.data(), static_cast<int>(b.bytes.size())));
        EXPECT_EQ(nullptr, viaFactory.get());
        Msg parent(newPacket());
        Iter pi(parent->newIterator());
        if (!b.bytes.empty()) {
            EXPECT_EQ(-1, pi->deserializeToChild(b.bytes.data(), static_cast<int>(b.bytes.size())));
        }
        // Nothing of the refused subtree may hang below the parent.
        EXPECT_EQ(-1, pi->firstChild());
    }
    Msg ok(new QXLBinary);
    EXPECT_EQ(0, parseInto(ok.get(), good + std::string(1, '\0')));  // a counted NUL is allowed
}

// An xsi:type value that is no qualified name names no type, and what was
// read from XML always makes a frame that reads back.
TEST(BinaryDecoder, XmlTypeValuesThatAreNoNames) {
    // A type needs a declared prefix, one colon and a name. These have a colon too many, no
    // prefix, an empty part or a prefix nobody declared. The document is still accepted; only the
    // type is left empty.
    for (const char* value : {"ns1:T:", "ns1:a:b", "T", ":T", "ns1:", "undeclared:T"}) {
        SCOPED_TRACE(value);
        std::string xml = std::string("<p><a xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                      "xmlns:ns1=\"urn:t\" xsi:type=\"") + value + "\"/></p>";
        Msg m(new QXLBinary);
        ASSERT_EQ(0, parseInto(m.get(), xml));
        Iter it(m->newIterator());
        ASSERT_EQ(0, it->seek("a"));
        EXPECT_EQ("", it->getType());
        Msg again(new QXLBinary);
        EXPECT_EQ(0, parseInto(again.get(), frameOf(m.get())));
    }
}

TEST(BinaryDecoder, EntityExpansionIsNotAttempted) {
    std::string lol = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity refers ten times to the one before. a is 10 letters, b 100, and j, the tenth,
    // would be 10 to the power of 10, so the document must be refused without the text being
    // built.
    for (char c = 'b'; c <= 'j'; ++c) {
        lol += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) lol += std::string("&") + static_cast<char>(c - 1) + ";";
        lol += "\">";
    }
    lol += "]><l>&j;</l>";
    Msg m(new QXLBinary);
    EXPECT_EQ(-1, parseInto(m.get(), lol));
}

// --- Factory -------------------------------------------------------------------

TEST(BinaryFactory, FramesInAStream) {
    auto factory = QXL::getMsgVocabulary().at("QXLBinary");
    ASSERT_TRUE(factory);
    EXPECT_EQ("QXLBinary", factory->getName());
    EXPECT_TRUE(factory->getMessageType() == typeid(QXLBinary));
    std::string frame = validFrame();
    int len = static_cast<int>(frame.size());
    std::string stream = frame + frame;
    // Two frames back to back: the answer is the length of the first, which is how a reader finds
    // where the second begins.
    EXPECT_EQ(len, factory->messageLength(stream.data(), static_cast<int>(stream.size())));
    EXPECT_EQ(len, factory->messageLength(frame.data(), len));
    // 0 means that no whole frame is there yet, be it one byte short or too short for the length
    // field. Bytes of another format give 0 as well.
    EXPECT_EQ(0, factory->messageLength(frame.data(), len - 1));
    EXPECT_EQ(0, factory->messageLength(frame.data(), 3));
    EXPECT_EQ(0, factory->messageLength("<xml/>", 6));
    // The length field says 4294967295, far above the largest frame allowed. More bytes could not
    // help, so the answer is -1 and not 0.
    EXPECT_EQ(-1, QXLBinary::frameLength("QXB1\xff\xff\xff\xff", 8));
    EXPECT_EQ(0, QXLBinary::frameLength("QXB", 3));

    EXPECT_TRUE(factory->isOwnFormat(frame.c_str()));
    // A beginning shorter than the magic is not taken for a frame, and the magic counts only at
    // the very start.
    EXPECT_FALSE(factory->isOwnFormat("QX"));
    EXPECT_FALSE(factory->isOwnFormat(""));
    EXPECT_FALSE(factory->isOwnFormat("<QXB1"));

    Msg m(factory->newMessage(frame.data(), len));
    ASSERT_TRUE(m.get());
    EXPECT_STREQ("QXLBinary", m->getProtocolName());
    // The message names the very factory that the vocabulary holds, not another one of the same
    // kind.
    EXPECT_EQ(factory, m->getFactory());
}

}  // namespace
