// QXAXMLIterator: paths and ids, values, attributes, element types, subtree
// text, copies (also from the binary protocol), clones, and iterators on a
// message whose payload is parsed on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/base64.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "protocol/xml_message.h"
#include "protocol/xml_message_iterator.h"

namespace {

typedef QXL::auto_destroy<QXAXML> Msg;
typedef std::unique_ptr<QXAXMLIterator> It;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

constexpr int kData = QXL::elementId("data");
constexpr int kNamespace = QXL::elementId("qxa");
constexpr int kEnvType = QXL::typeId("env");
const int kUnknownId = 987654;

Msg parsed(const std::string& text) {
    Msg m(new QXAXML);
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    EXPECT_EQ(0, m->parse(buf.data())) << text;
    return Msg(m.release());
}

It iterate(QXAXML* m) { return It(static_cast<QXAXMLIterator*>(m->newIterator())); }

std::string text(const QXL::QXLMessageIterator& it) {
    std::unique_ptr<char, FreeDeleter> t(it.serializeFromChild());
    return t ? std::string(t.get()) : std::string("<null>");
}

std::string wholeText(QXL::QXLMessage* m) {
    char* out = nullptr;
    int length = 0;
    if (m->serialize(&out, &length, nullptr, 0) != 0) return "<failed>";
    std::unique_ptr<char, FreeDeleter> hold(out);
    return out;
}

// Reads a message's text back: it must stay well-formed whatever was written.
bool reparses(QXL::QXLMessage* m) {
    std::string t = wholeText(m);
    QXL::auto_destroy<QXAXML> again(new QXAXML);
    return again->parse(t.c_str(), static_cast<int>(t.size()), 0) == 0;
}

const char kSample[] =
    "<packet><a><b>one</b><b>two</b><empty/></a><mixed>hello<text/></mixed>"
    "<database>db</database></packet>";

TEST(XmlIteratorSeek, PathsMoveOnlyOverElements) {
    struct Case {
        const char* from;  // where the iterator stands first
        const char* path;
        int result;
        const char* after;  // name of the current node afterwards
    };
    const std::vector<Case> cases = {
        {"a", "", 0, "a"},
        {"a/b", "/", 0, "packet"},
        {"", "a/b", 0, "b"},
        {"a", "/database", 0, "database"},
        {"", "a//b", -1, "packet"},
        {"", "a/", -1, "packet"},
        {"a", "//", -1, "a"},
        {"a", "missing", -1, "a"},
        {"a", "b/c", -1, "a"},
        // The first child named "text" is the text node: no element.
        {"", "mixed/text", -1, "packet"},
        {"", "mixed", 0, "mixed"},
    };
    Msg m = parsed(kSample);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.path);
        It it = iterate(m.get());
        ASSERT_EQ(0, it->seek(c.from));
        EXPECT_EQ(c.result, it->seek(c.path));
        EXPECT_EQ(c.after, it->getName());
    }
}

TEST(XmlIteratorSeek, ChildrenSiblingsAndParents) {
    Msg m = parsed(kSample);
    It it = iterate(m.get());
    ASSERT_EQ(0, it->seek("mixed"));
    ASSERT_EQ(0, it->firstChild());
    EXPECT_EQ("text", it->getName());  // libxml2's name of a text node
    ASSERT_EQ(0, it->nextSibling());
    EXPECT_EQ("text", it->getName());
    EXPECT_EQ(-1, it->nextSibling());
    ASSERT_EQ(0, it->seekParent());
    EXPECT_EQ(0, it->firstChild("text"));
    EXPECT_EQ("hello", text(*it));
    EXPECT_EQ(0, it->nextSibling("text"));  // the element of that name
    EXPECT_EQ("<text/>", text(*it));
    EXPECT_EQ(-1, it->nextSibling("text"));
    ASSERT_EQ(0, it->seek("/a"));
    ASSERT_EQ(0, it->firstChild("b"));
    EXPECT_EQ(0, it->nextSibling("b"));
    EXPECT_EQ(-1, it->nextSibling("b"));
    EXPECT_EQ(-1, it->firstChild("zzz"));
    ASSERT_EQ(0, it->seekRoot());
    EXPECT_EQ(0, it->seekParent());  // the document node
    EXPECT_EQ(-1, it->seekParent());
    EXPECT_EQ(0, it->seek("/a"));
    EXPECT_EQ(0, it->seekPresence("b"));
    EXPECT_EQ(-1, it->seekPresence("x"));
    EXPECT_EQ("a", it->getName());
}

TEST(XmlIteratorIds, IdZeroIsTheCurrentNodeAndUnknownIdsMeetInvalidTag) {
    Msg m = parsed("<packet><data><x>1</x></data></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->seek(kData));
    EXPECT_EQ("data", it->getName());
    EXPECT_EQ(0, it->seek(0));
    EXPECT_EQ("data", it->getName());
    ASSERT_EQ(0, it->seek("x"));
    ASSERT_EQ(0, it->putValue(std::string("2"), 0));
    std::string v;
    EXPECT_EQ(0, it->getValue(v, 0));
    EXPECT_EQ("2", v);

    ASSERT_EQ(0, it->seekRoot());
    EXPECT_EQ(-1, it->seek(kUnknownId));
    ASSERT_EQ(0, it->newChild(kUnknownId));
    EXPECT_EQ("INVALID_XML_TAG", it->getName());
    ASSERT_EQ(0, it->seekRoot());
    EXPECT_EQ(0, it->seek(kUnknownId));
    ASSERT_EQ(0, it->seekRoot());
    EXPECT_EQ(0, it->firstChild(kUnknownId));
    EXPECT_EQ("INVALID_XML_TAG", it->getName());
}

TEST(XmlIteratorNewChild, CreatesMissingStepsAndAlwaysANewLastOne) {
    Msg m = parsed("<packet><a><b>old</b></a><mixed>t</mixed></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->newChild("a/b"));
    EXPECT_EQ("b", it->getName());
    ASSERT_EQ(0, it->newChild("c/d"));  // relative to the new b
    ASSERT_EQ(0, it->newChild("/x/y"));
    EXPECT_EQ("y", it->getName());
    EXPECT_EQ("<packet><a><b>old</b><b><c><d/></c></b></a><mixed>t</mixed><x><y/></x></packet>",
              text(*iterate(m.get())));

    ASSERT_EQ(0, it->seek("/mixed"));
    EXPECT_EQ(-3, it->newChild("text/z"));  // runs through the text node
    EXPECT_EQ("mixed", it->getName());
    EXPECT_EQ(-1, it->newChild("p//q"));
    EXPECT_EQ("mixed", it->getName());
    EXPECT_EQ(0, it->newChild(""));
    EXPECT_EQ("mixed", it->getName());
    EXPECT_TRUE(reparses(m.get()));
}

TEST(XmlIteratorValues, TextIsWrittenWithReferencesResolvedAndReadBack) {
    struct Case {
        const char* written;
        const char* read;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"x &#65;&#x42; y", "x AB y"},
        {"&lt;b&gt; &amp; &quot;&apos;", "<b> & \"'"},
        {"Tom & Jerry", "Tom & Jerry"},         // a bare ampersand loses nothing
        {"&nbsp;&#0;&#xZZ;", "&nbsp;&#0;&#xZZ;"},  // no such character: kept as written
        {"", ""},
    };
    Msg m = parsed("<packet><a><keep/></a></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->seek("a/keep"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        ASSERT_EQ(0, it->putValue(std::string(c.written), "/a/v"));
        EXPECT_EQ("keep", it->getName());  // back where it started
        std::string v = "stale";
        EXPECT_EQ(0, it->getValue(v, "/a/v"));
        EXPECT_EQ(c.read, v);
        EXPECT_EQ("keep", it->getName());
    }
    EXPECT_TRUE(reparses(m.get()));
    std::string v = "stale";
    EXPECT_EQ(0, it->getValue(v, ""));  // an element without text
    EXPECT_EQ("", v);
    EXPECT_EQ(-1, it->getValue(v, "nothing"));
}

TEST(XmlIteratorValues, TypedReadersAndWriters) {
    Msg m = parsed("<packet><n>12abc</n><w>abc</w><f>2.5x</f><t>not a time</t></packet>");
    It it = iterate(m.get());
    int i = -1;
    long long ll = -1;
    double d = -1;
    time_t t = 0;
    EXPECT_EQ(0, it->getValue(i, "n"));
    EXPECT_EQ(12, i);
    EXPECT_EQ(0, it->getValue(i, "w"));  // no number reads as 0
    EXPECT_EQ(0, i);
    EXPECT_EQ(0, it->getValue(ll, "n"));
    EXPECT_EQ(12, ll);
    EXPECT_EQ(1, it->getValue(ll, "w"));
    EXPECT_EQ(12, ll);
    EXPECT_EQ(0, it->getValue(d, "f"));
    EXPECT_DOUBLE_EQ(2.5, d);
    EXPECT_EQ(1, it->getValue(d, "w"));
    EXPECT_EQ(3, it->getValue(t, "t"));
    EXPECT_EQ(-1, it->getValue(t, "missing"));

    const time_t when = 1204898709;
    ASSERT_EQ(0, it->putValue(-42, "v/int"));
    ASSERT_EQ(0, it->putValue(9000000000LL, "v/ll"));
    ASSERT_EQ(0, it->putValue(0.25, "v/d"));
    ASSERT_EQ(0, it->putValue(when, "v/t"));
    std::string s;
    EXPECT_EQ(0, it->getValue(s, "v/int"));
    EXPECT_EQ("-42", s);
    EXPECT_EQ(0, it->getValue(s, "v/ll"));
    EXPECT_EQ("9000000000", s);
    EXPECT_EQ(0, it->getValue(s, "v/d"));
    EXPECT_EQ("0.250000", s);
    EXPECT_EQ(0, it->getValue(t, "v/t"));
    EXPECT_EQ(when, t);

    const std::string bytes("\0\x01\xff binary", 10);
    ASSERT_EQ(0, it->putValueBase64(bytes, "v/b"));
    EXPECT_EQ(0, it->getValue(s, "v/b"));
    EXPECT_EQ(QXL::Base64::encode(bytes), s);
    std::string back;
    EXPECT_EQ(0, it->getValueBase64(back, "v/b"));
    EXPECT_EQ(bytes, back);
    ASSERT_EQ(0, it->putValueBase64(bytes.data(), 3, std::string("v/r")));
    EXPECT_EQ(0, it->getValueBase64(back, "v/r"));
    EXPECT_EQ(bytes.substr(0, 3), back);
    ASSERT_EQ(0, it->putValue(std::string("!!"), "v/bad"));
    EXPECT_NE(0, it->getValueBase64(back, "v/bad"));
    EXPECT_EQ(bytes.substr(0, 3), back);

    bool flag = false;
    ASSERT_EQ(0, it->putValue(std::string("true"), kData));
    EXPECT_EQ(0, it->getValue(flag, kData));
    EXPECT_TRUE(flag);
}

TEST(XmlIteratorValues, WritingTheRootFromBelowLeavesTheIteratorOnALiveNode) {
    Msg m = parsed("<packet><a><b/></a></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->seek("a/b"));
    ASSERT_EQ(0, it->putValue(std::string("all"), "/"));
    EXPECT_EQ("packet", it->getName());
    EXPECT_EQ("<packet>all</packet>", text(*it));
    ASSERT_EQ(0, it->firstChild());
    EXPECT_EQ(-3, it->putValue(std::string("y"), ""));  // a text node holds no text of its own
    EXPECT_EQ("all", text(*it));
}

TEST(XmlIteratorAttributes, ByPathCreatingElementsAndReplacingInPlace) {
    Msg m = parsed("<packet><mixed>t</mixed></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->setAttribute(std::string("1"), "a/b/first"));
    EXPECT_EQ("b", it->getName());  // on the element that holds it
    ASSERT_EQ(0, it->setAttribute(7, "second"));
    ASSERT_EQ(0, it->setAttribute(std::string("one"), "/a/b/first"));
    EXPECT_EQ("<b first=\"one\" second=\"7\"/>", text(*it));

    ASSERT_EQ(0, it->seekRoot());
    std::string s;
    int i = 0;
    EXPECT_EQ(0, it->getAttribute(i, "a/b/second"));
    EXPECT_EQ(7, i);
    EXPECT_EQ("b", it->getName());
    EXPECT_EQ(-1, it->getAttribute(s, "/a/b/third"));
    EXPECT_EQ("b", it->getName());
    EXPECT_EQ(-1, it->getAttribute(s, "/a/x/first"));
    EXPECT_EQ("b", it->getName());
    EXPECT_EQ(0, it->getAttribute(s, "/a/b/first"));
    EXPECT_EQ("one", s);

    const time_t when = 1204898709;
    ASSERT_EQ(0, it->setAttribute(when, "/when"));
    EXPECT_EQ("packet", it->getName());
    time_t t = 0;
    EXPECT_EQ(0, it->getAttribute(t, "when"));
    EXPECT_EQ(when, t);
    EXPECT_EQ(-1, it->getAttribute(t, "a/b/first"));  // no time
    EXPECT_EQ("packet", it->getName());

    ASSERT_EQ(0, it->setAttribute(std::string("<&\">"), kData));
    EXPECT_EQ(0, it->getAttribute(s, kData));
    EXPECT_EQ("<&\">", s);  // stored as written, escaped in the text
    EXPECT_EQ(-1, it->getAttribute(s, 0));

    EXPECT_EQ(-3, it->setAttribute(std::string("x"), "mixed/text/z"));
    EXPECT_EQ("packet", it->getName());
    EXPECT_EQ(-1, it->setAttribute(std::string("x"), "a/"));
    EXPECT_TRUE(reparses(m.get()));
}

TEST(XmlIteratorTypes, XsiTypeWithDeclaredPrefixes) {
    Msg m = parsed("<packet><parent/></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->newChild("parent/child"));
    EXPECT_EQ("", it->getType());
    ASSERT_EQ(0, it->setType(kNamespace, kEnvType));
    EXPECT_EQ("<child xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"qxa\" xsi:type=\"ns1:env\"/>",
              text(*it));
    EXPECT_EQ("qxa:env", it->getType());

    // A nested element reuses the prefixes in scope.
    ASSERT_EQ(0, it->newChild("inner"));
    ASSERT_EQ(0, it->setType("qxa", "token"));
    EXPECT_EQ("<inner xmlns:ns1=\"qxa\" xsi:type=\"ns1:token\"/>", text(*it));
    EXPECT_EQ("qxa:token", it->getType());

    // Setting a type again replaces it, so the text stays well-formed.
    ASSERT_EQ(0, it->setType("urn:other", "kind"));
    EXPECT_EQ("urn:other:kind", it->getType());
    EXPECT_TRUE(reparses(m.get()));

    std::string before = text(*it);
    EXPECT_EQ(-1, it->setType(kNamespace, kUnknownId));
    EXPECT_EQ(-1, it->setType(kUnknownId, kEnvType));
    EXPECT_EQ(before, text(*it));
}

TEST(XmlIteratorTypes, UndeclaredPrefixReadsAsNoType) {
    Msg m = parsed("<packet xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                   "<a xsi:type=\"zz:t\"/><b xsi:type=\"plain\"/></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->seek("a"));
    EXPECT_EQ("", it->getType());
    ASSERT_EQ(0, it->seek("/b"));
    EXPECT_EQ("", it->getType());
}

TEST(XmlIteratorEdit, RemoveDeserializeAndSerializeSubtrees) {
    Msg m = parsed("<packet><a><b>1</b><c/></a></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->seek("a/b"));
    char* out = nullptr;
    int length = 0;
    ASSERT_EQ(0, it->serializeFromChild(&out, &length));
    std::unique_ptr<char, FreeDeleter> hold(out);
    EXPECT_STREQ("<b>1</b>", out);
    EXPECT_EQ(9, length);

    ASSERT_EQ(0, it->remove());
    EXPECT_EQ("a", it->getName());
    EXPECT_EQ("<a><c/></a>", text(*it));
    ASSERT_EQ(0, it->seekRoot());
    EXPECT_EQ(-1, it->remove());  // the root element stays
    EXPECT_EQ(-1, it->deleteChild(kData));

    ASSERT_EQ(0, it->seek("a"));
    ASSERT_EQ(0, it->deserializeToChild("<?xml version=\"1.0\"?><!-- lead --><n k=\"v\">&amp;<m/></n>"));
    EXPECT_EQ("a", it->getName());
    EXPECT_EQ(-1, it->deserializeToChild("<n>"));
    EXPECT_EQ(-1, it->deserializeToChild(static_cast<const char*>(nullptr)));
    const char framed[] = "<z/>\0<ignored/>";
    ASSERT_EQ(0, it->deserializeToChild(framed, static_cast<int>(sizeof framed)));
    EXPECT_EQ("<a><c/><n k=\"v\">&amp;<m/></n><z/></a>", text(*it));
}

TEST(XmlIteratorCopy, FromAnotherXmlMessageWithNamespaces) {
    Msg source = parsed("<packet xmlns:p=\"urn:p\"><item><p:v>1</p:v>tail</item></packet>");
    It from = iterate(source.get());
    ASSERT_EQ(0, from->seek("item"));
    Msg target = parsed("<packet><into/></packet>");
    It to = iterate(target.get());
    ASSERT_EQ(0, to->seek("into"));
    ASSERT_EQ(0, to->copyToChild(from.get()));
    EXPECT_EQ("into", to->getName());
    EXPECT_EQ("<into><item xmlns:p=\"urn:p\"><p:v>1</p:v>tail</item></into>", text(*to));
    EXPECT_EQ(-1, to->copyToChild(nullptr));
    ASSERT_EQ(0, from->seekParent());
    ASSERT_EQ(0, from->seekParent());  // the document node is no content
    EXPECT_EQ(-1, to->copyToChild(from.get()));
}

TEST(XmlIteratorCopy, ADeferredSourceRootCarriesItsPayload) {
    Msg source = parsed("<packet id=\"5\"><data><x>1</x></data></packet>");
    ASSERT_FALSE(source->isParsed());
    It from = iterate(source.get());
    Msg target = parsed("<packet/>");
    It to = iterate(target.get());
    ASSERT_EQ(0, to->copyToChild(from.get()));
    EXPECT_EQ("<packet><packet id=\"5\"><data><x>1</x></data></packet></packet>", text(*to));
    EXPECT_EQ("<packet id=\"5\"><data><x>1</x></data></packet>", text(*from));
}

TEST(XmlIteratorCopy, FromABinaryMessage) {
    QXL::auto_destroy<QXL::QXLMessage> bin(new QXL::QXLBinary);
    ASSERT_EQ(0, bin->create("packet"));
    std::unique_ptr<QXL::QXLMessageIterator> b(bin->newIterator());
    ASSERT_EQ(0, b->newChild("rec"));
    ASSERT_EQ(0, b->setType("qxa", "env"));
    ASSERT_EQ(0, b->putValue(std::string("a<b & c"), "name"));
    ASSERT_EQ(0, b->newChild("sub"));
    ASSERT_EQ(0, b->setType("urn:x", "t"));
    ASSERT_EQ(0, b->putValue(std::string("deep"), "leaf"));
    ASSERT_EQ(0, b->newChild("/rec/empty"));
    ASSERT_EQ(0, b->seek("/rec"));

    Msg target = parsed("<packet><into/></packet>");
    It to = iterate(target.get());
    ASSERT_EQ(0, to->seek("into"));
    ASSERT_EQ(0, to->copyToChild(b.get()));
    EXPECT_EQ("rec", b->getName());  // the source is back where it was
    EXPECT_EQ("<into><rec xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"qxa\" "
              "xsi:type=\"ns1:env\"><name>a&lt;b &amp; c</name><sub xmlns:ns2=\"urn:x\" xsi:type=\"ns2:t\">"
              "<leaf>deep</leaf></sub><empty/></rec></into>",
              text(*to));
    std::string v;
    EXPECT_EQ(0, to->getValue(v, "rec/name"));
    EXPECT_EQ("a<b & c", v);
    ASSERT_EQ(0, to->seek("rec/sub"));
    EXPECT_EQ("urn:x:t", to->getType());
    EXPECT_TRUE(reparses(target.get()));
}

// A namespace a typed element declares is in scope for its own subtree
// only: an element below keeps the prefix given above it, and a later
// sibling declares the namespace afresh.
TEST(XmlIteratorCopy, FromABinaryMessageTypeDeclarationsStayInTheirSubtree) {
    QXL::auto_destroy<QXL::QXLMessage> bin(new QXL::QXLBinary);
    ASSERT_EQ(0, bin->create("packet"));
    std::unique_ptr<QXL::QXLMessageIterator> b(bin->newIterator());
    ASSERT_EQ(0, b->newChild("rec"));
    ASSERT_EQ(0, b->newChild("first"));
    ASSERT_EQ(0, b->setType("urn:x", "t"));
    ASSERT_EQ(0, b->newChild("inner"));
    ASSERT_EQ(0, b->setType("urn:x", "u"));
    ASSERT_EQ(0, b->putValue(std::string("1"), "leaf"));
    ASSERT_EQ(0, b->newChild("/rec/second"));
    ASSERT_EQ(0, b->setType("urn:x", "t"));
    ASSERT_EQ(0, b->putValue(std::string("2"), "leaf"));
    ASSERT_EQ(0, b->newChild("/rec/third"));
    ASSERT_EQ(0, b->setType("urn:x", "v"));
    ASSERT_EQ(0, b->seek("/rec"));

    Msg target = parsed("<packet/>");
    It to = iterate(target.get());
    ASSERT_EQ(0, to->copyToChild(b.get()));
    const std::string xsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    EXPECT_EQ("<packet><rec><first " + xsi + " xmlns:ns1=\"urn:x\" xsi:type=\"ns1:t\">"
              "<inner xmlns:ns1=\"urn:x\" xsi:type=\"ns1:u\">"
              "<leaf>1</leaf></inner></first><second " + xsi + " xmlns:ns1=\"urn:x\" xsi:type=\"ns1:t\">"
              "<leaf>2</leaf></second><third " + xsi + " xmlns:ns1=\"urn:x\" xsi:type=\"ns1:v\"/></rec></packet>",
              text(*to));
    ASSERT_EQ(0, to->seek("rec/third"));
    EXPECT_EQ("urn:x:v", to->getType());
    EXPECT_TRUE(reparses(target.get()));
}

TEST(XmlIteratorClone, SamePlaceAndWithCopyAnIndependentMessage) {
    Msg m = parsed("<packet><a><b>1</b><b>2</b></a></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->seek("a"));
    ASSERT_EQ(0, it->firstChild("b"));
    ASSERT_EQ(0, it->nextSibling("b"));

    It same(static_cast<QXAXMLIterator*>(it->clone(false)));
    EXPECT_EQ(m.get(), same->getMessage());
    ASSERT_EQ(0, same->seekParent());
    EXPECT_EQ("b", it->getName());

    std::unique_ptr<QXL::QXLMessageIterator> copy(it->clone(true));
    ASSERT_NE(nullptr, copy);
    QXL::auto_destroy<QXL::QXLMessage> copied(copy->getMessage());
    ASSERT_NE(m.get(), copied.get());
    std::string v;
    EXPECT_EQ(0, copy->getValue(v, ""));
    EXPECT_EQ("2", v);  // the same node, in the copy
    ASSERT_EQ(0, copy->putValue(std::string("changed"), ""));
    EXPECT_EQ(0, it->getValue(v, ""));
    EXPECT_EQ("2", v);
    copy.reset();  // the iterator goes before its message
}

TEST(XmlIteratorDeferred, OnlyPathsWithDataAndWritesParseThePayload) {
    Msg m = parsed("<packet><src><target>me</target></src><data><v>2</v></data></packet>");
    It it = iterate(m.get());
    It other = iterate(m.get());
    ASSERT_EQ(0, other->seek("src/target"));
    std::string v;
    EXPECT_EQ(0, it->getValue(v, "src/target"));
    EXPECT_EQ("me", v);
    ASSERT_EQ(0, it->seek("src"));
    EXPECT_FALSE(m->isParsed());

    // "data" anywhere in the path parses the payload and resolves the path
    // from the root element.
    EXPECT_EQ(0, it->getValue(v, "data/v"));
    EXPECT_EQ("2", v);
    EXPECT_TRUE(m->isParsed());
    EXPECT_EQ("packet", it->getName());
    // The other iterator stood in the old tree: it starts again at the root.
    EXPECT_EQ("packet", other->getName());
    EXPECT_EQ(0, other->seek("data/v"));

    Msg m2 = parsed("<packet><x/><data><v>2</v></data></packet>");
    It it2 = iterate(m2.get());
    ASSERT_EQ(0, it2->seek("x"));
    EXPECT_EQ(-1, it2->seek("metadata"));  // not there, but parsed all the same
    EXPECT_TRUE(m2->isParsed());
    EXPECT_EQ("packet", it2->getName());

    Msg m3 = parsed("<packet><x/><data><v>2</v></data></packet>");
    It it3 = iterate(m3.get());
    ASSERT_EQ(0, it3->seek("x"));
    ASSERT_EQ(0, it3->newChild("w"));  // a write parses first: from the root
    EXPECT_EQ("w", it3->getName());
    EXPECT_EQ("<packet><x/><data><v>2</v></data><w/></packet>", text(*iterate(m3.get())));

    Msg m4 = parsed("<packet><x/><data><v>2</v></data></packet>");
    It it4 = iterate(m4.get());
    ASSERT_EQ(0, it4->seek("x"));
    EXPECT_EQ(-1, it4->remove());  // now at the root element, which stays
    EXPECT_TRUE(m4->isParsed());
    EXPECT_EQ(0, it4->seek("data/v"));

    Msg m5 = parsed("<packet><data><v>2</v></data></packet>");
    It it5 = iterate(m5.get());
    ASSERT_EQ(0, it5->setType("urn:t", "packet"));
    EXPECT_NE(std::string::npos, wholeText(m5.get()).find("xsi:type=\"ns1:packet\""));
    EXPECT_NE(std::string::npos, wholeText(m5.get()).find("<data><v>2</v></data>"));
}

TEST(XmlIteratorText, ToTextIsTheWholeMessage) {
    Msg m = parsed("<packet id=\"3\"><data><v>2</v></data></packet>");
    It it = iterate(m.get());
    ASSERT_EQ(0, it->seek("data/v"));
    std::unique_ptr<char, FreeDeleter> t(it->toText());
    ASSERT_TRUE(t);
    EXPECT_NE(std::string::npos, std::string(t.get()).find("<packet id=\"3\"><data><v>2</v></data></packet>"));
    EXPECT_EQ(0, it->setItemNamespace("x"));
    EXPECT_EQ(0, it->setItemNamespace(kNamespace));
    it->setNamespace("x");
    it->setNamespace(kNamespace);
    EXPECT_EQ("v", it->getName());
}

}  // namespace
