// A message parsed from a frame and passed on: its tree stays in the wire
// form until something reads or writes it, so a relayed frame goes out with
// the very bytes it came with, and a changed header is all that changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "message_bytes.h"

using QXL::QXLBinary;
using QXL::QXLMessage;
using QXL::QXLMessageIterator;

using qxl_test::frameOf;
using qxl_test::textOf;

namespace {

typedef QXL::auto_destroy<QXLMessage> Msg;
typedef std::unique_ptr<QXLMessageIterator> Iter;

int parseInto(QXLMessage* m, const std::string& bytes) {
    return m->parse(bytes.data(), static_cast<int>(bytes.size()), 0);
}

void varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>(v | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

void str(std::string& out, const std::string& s) {
    varint(out, s.size());
    out += s;
}

std::string frame(const std::string& header, const std::string& tree) {
    uint32_t total = static_cast<uint32_t>(8 + header.size() + tree.size());
    std::string f = "QXB1";
    for (int i = 0; i < 4; ++i) f += static_cast<char>((total >> (8 * i)) & 0xff);
    return f + header + tree;
}

// The tree <packet><data><name>x</name></data></packet> with every name
// spelt out although the element map knows "data" and "name": a writer
// would use their ids, so a frame that comes out byte for byte as it went
// in was not decoded and written again.
std::string literalTree() {
    std::string t;
    varint(t, 0);
    str(t, "packet");
    t += '\x08';  // children
    varint(t, 1);
    varint(t, 0);
    str(t, "data");
    t += '\x08';
    varint(t, 1);
    varint(t, 0);
    str(t, "name");
    t += '\x04';  // text
    str(t, "x");
    return t;
}

// Header with the id "r1" (bit 5) and one target "watcher" (bit 11).
std::string literalHeader(const std::string& id) {
    std::string h;
    varint(h, (1u << 5) | (1u << 11));
    str(h, id);
    varint(h, 1);
    str(h, "watcher");
    return h;
}

TEST(BinaryRelay, HeaderOnlyUsesKeepTheTreesBytes) {
    const std::string in = frame(literalHeader("r1"), literalTree());
    struct Case {
        const char* what;
        bool decodes;
        std::function<void(QXLMessage*)> use;
    };
    const std::vector<Case> cases = {
        {"nothing", false, [](QXLMessage*) {}},
        {"header reads",
         false,
         [](QXLMessage* m) {
             std::string id;
             EXPECT_EQ(0, m->getID(id));
             EXPECT_EQ("r1", id);
             EXPECT_EQ("watcher", m->getTarget());
             int type = 0;
             EXPECT_EQ(-1, m->getType(type));
         }},
        {"an iterator that is not used", false, [](QXLMessage* m) { Iter it(m->newIterator()); }},
        {"a root child the message lacks",
         false,
         [](QXLMessage* m) {
             Iter it(m->newIterator());
             std::string host;
             EXPECT_EQ(-1, it->getValue(host, std::string("/dst/host")));
             EXPECT_EQ(-1, it->seekPresence(std::string("/system")));
         }},
        {"a copy", false, [](QXLMessage* m) { Msg copy(m->copy(false)); }},
        {"a root child that is there",
         true,
         [](QXLMessage* m) {
             Iter it(m->newIterator());
             std::string name;
             EXPECT_EQ(0, it->getValue(name, std::string("/data/name")));
             EXPECT_EQ("x", name);
         }},
        {"walking", true,
         [](QXLMessage* m) {
             Iter it(m->newIterator());
             EXPECT_EQ(0, it->firstChild());
             EXPECT_EQ("data", it->getName());
         }},
        {"writing", true, [](QXLMessage* m) { Iter(m->newIterator())->putValue(std::string("y"), "/data/more"); }},
        {"xml text", true, [](QXLMessage* m) { EXPECT_NE(std::string::npos, textOf(m).find("<name>x</name>")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Msg m(new QXLBinary);
        ASSERT_EQ(0, parseInto(m.get(), in));
        c.use(m.get());
        std::string out = frameOf(m.get());
        if (c.decodes) {
            EXPECT_NE(in, out);
            // What was decoded still reads back as the same tree.
            Msg again(new QXLBinary);
            ASSERT_EQ(0, parseInto(again.get(), out));
            Iter it(again->newIterator());
            std::string name;
            EXPECT_EQ(0, it->getValue(name, std::string("/data/name")));
            EXPECT_EQ("x", name);
        } else {
            EXPECT_EQ(in, out);
        }
    }
}

TEST(BinaryRelay, CopiesAndChangedHeadersKeepTheTree) {
    const std::string tree = literalTree();
    Msg m(new QXLBinary);
    ASSERT_EQ(0, parseInto(m.get(), frame(literalHeader("r1"), tree)));
    Msg copy(m->copy(false));
    ASSERT_TRUE(copy.get());

    ASSERT_EQ(0, m->setID("request-2"));
    EXPECT_EQ(frame(literalHeader("request-2"), tree), frameOf(m.get()));

    // The copy is its own message: the change did not reach it, and its
    // tree is decoded on its own when it is read.
    EXPECT_EQ(frame(literalHeader("r1"), tree), frameOf(copy.get()));
    Iter it(copy->newIterator());
    ASSERT_EQ(0, it->putValue(std::string("z"), "/data/name"));
    EXPECT_EQ(frame(literalHeader("request-2"), tree), frameOf(m.get()));

    // attach shares the undecoded content; detach separates it again.
    Msg shared(new QXLBinary);
    shared->attach(m.get());
    ASSERT_EQ(0, shared->detach());
    ASSERT_EQ(0, shared->setID("r3"));
    EXPECT_EQ(frame(literalHeader("r3"), tree), frameOf(shared.get()));
    EXPECT_EQ(frame(literalHeader("request-2"), tree), frameOf(m.get()));
}

// A root attribute named like a header field that is not set: setting the
// field drops the attribute, as for a decoded message, so that the XML
// form never carries the name twice.
TEST(BinaryRelay, SettingAFieldDropsARootAttributeOfItsName) {
    std::string tree;
    varint(tree, 0);
    str(tree, "packet");
    tree += '\x02';  // attributes
    varint(tree, 2);
    str(tree, "id");
    str(tree, "old");
    str(tree, "keep");
    str(tree, "1");
    Msg m(new QXLBinary);
    ASSERT_EQ(0, parseInto(m.get(), frame(std::string(1, '\0'), tree)));
    ASSERT_EQ(0, m->setID("new"));
    std::string text = textOf(m.get());
    EXPECT_EQ(std::string::npos, text.find("old")) << text;
    EXPECT_NE(std::string::npos, text.find("keep=\"1\"")) << text;
    Msg again(new QXLBinary);
    EXPECT_EQ(0, parseInto(again.get(), frameOf(m.get())));
}

}  // namespace
