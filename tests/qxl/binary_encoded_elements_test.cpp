// Elements encoded once and appended to many binary messages: the frames
// are those of the same elements written one by one, and every way of
// reading a message sees ordinary elements.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "message_bytes.h"

using QXL::QXLBinary;
using QXL::QXLEncodedElements;
using QXL::QXLMessage;
using QXL::QXLMessageIterator;

using qxl_test::frameOf;
using qxl_test::newPacket;
using qxl_test::textOf;

namespace {

constexpr int kIndex = QXL::elementId("index");
constexpr int kEvent = QXL::elementId("event");

typedef QXL::auto_destroy<QXLMessage> Msg;
typedef std::unique_ptr<QXLMessageIterator> Iter;

// The text from serializeFromChild belongs to the caller and is given back with std::free, so the
// default deleter would not do.
struct Freed {
    void operator()(char* p) const { std::free(p); }
};

// What goes into every message: known and unknown names, a type, an
// attribute, nesting and text between elements.
void writeFields(QXLMessageIterator& it) {
    // An ASSERT that fails returns from this function only; the caller goes on with the fields
    // written so far. putValue leaves the iterator where it is, whereas newChild moves it into the
    // new element.
    ASSERT_EQ(0, it.putValue(std::string("7a1"), "eid"));
    ASSERT_EQ(0, it.newChild("extra"));
    ASSERT_EQ(0, it.setType("urn:t", "T"));
    ASSERT_EQ(0, it.putValue(std::string("deep"), "inner/leaf"));
    // Back from extra to the element being filled; without this step mixed and data would become
    // children of extra, and the block would count two elements instead of four.
    ASSERT_EQ(0, it.seekParent());
    ASSERT_EQ(0, it.deserializeToChild("<mixed a=\"1\">before<b/>after</mixed>"));
    ASSERT_EQ(0, it.putValue(std::string("line & <text>"), "data"));
}

QXLEncodedElements encodedFields() {
    // The scratch message and its iterator are gone once this returns, while the block is appended
    // many times afterwards, so the block has to stand on its own.
    Msg scratch(newPacket());
    Iter it(scratch->newIterator());
    writeFields(*it);
    return QXLEncodedElements::fromChildren(*it);
}

// <events><event><index>i</index>fields</event>... written either way.
QXLMessage* answer(int events, const QXLEncodedElements* block) {
    // The caller owns the message. Both forms get the same id, since the header is part of the
    // frames that the tests compare.
    QXLMessage* m = newPacket();
    m->setID("answer");
    Iter it(m->newIterator());
    EXPECT_EQ(0, it->newChild("data/events"));
    for (int i = 0; i < events; ++i) {
        EXPECT_EQ(0, it->newChild(kEvent));
        EXPECT_EQ(0, it->putValue(i, kIndex));
        // Appending leaves the iterator on event, as writing the fields does; the seekParent below
        // relies on that to reach events before the next round.
        if (block != nullptr) {
            EXPECT_EQ(0, it->appendEncoded(*block));
            EXPECT_EQ("event", it->getName());
        } else {
            writeFields(*it);
        }
        EXPECT_EQ(0, it->seekParent());
    }
    return m;
}

TEST(BinaryEncodedElements, AppendedBlocksMakeTheFramesOfPlainElements) {
    const QXLEncodedElements block = encodedFields();
    ASSERT_TRUE(block.valid());
    // Only the outermost elements count: eid, extra, mixed and data. What lies inside extra and
    // mixed does not.
    EXPECT_EQ(4u, block.count());

    Msg plain(answer(3, nullptr));
    const std::string expected = frameOf(plain.get());
    ASSERT_FALSE(expected.empty());
    // Appending does not use a block up: this one goes nine times into three messages of three
    // events, and each frame must match byte for byte.
    for (int copy = 0; copy < 3; ++copy) {
        Msg m(answer(3, &block));
        EXPECT_EQ(expected, frameOf(m.get()));
    }

    // A block made from a message that holds blocks.
    Msg outer(answer(2, &block));
    // The iterator stands on data, whose child events holds two appended blocks, so the new block
    // has to take in elements that were themselves appended encoded. Under a fresh data it must
    // give the frame of two plain events.
    Iter at(outer->newIterator());
    ASSERT_EQ(0, at->seek("/data"));
    QXLEncodedElements nested = QXLEncodedElements::fromChildren(*at);
    ASSERT_TRUE(nested.valid());
    Msg viaNested(newPacket());
    Iter vn(viaNested->newIterator());
    ASSERT_EQ(0, vn->newChild("data"));
    ASSERT_EQ(0, vn->appendEncoded(nested));
    viaNested->setID("answer");
    Msg plainTwo(answer(2, nullptr));
    EXPECT_EQ(frameOf(plainTwo.get()), frameOf(viaNested.get()));
}

TEST(BinaryEncodedElements, ReadersSeeOrdinaryElements) {
    const QXLEncodedElements block = encodedFields();
    ASSERT_TRUE(block.valid());
    Msg plain(answer(2, nullptr));
    const std::string plainText = textOf(plain.get());

    struct Case {
        const char* what;
        std::function<std::string(QXLMessage*)> read;
    };
    const std::vector<Case> cases = {
        {"xml text", [](QXLMessage* m) { return textOf(m); }},
        {"copy", [](QXLMessage* m) {
             Msg copy(m->copy(false));
             return textOf(copy.get());
         }},
        {"subtree text", [](QXLMessage* m) {
             Iter it(m->newIterator());
             it->seek("/data/events");
             std::unique_ptr<char, Freed> text(it->serializeFromChild());
             return std::string(text ? text.get() : "<null>");
         }},
        {"walk and values", [](QXLMessage* m) {
             Iter it(m->newIterator());
             std::string out;
             if (it->seek("/data/events/event") != 0) return std::string("no event");
             // The inner loop leaves the iterator on the last child of an event; the seekParent
             // after it restores the place from which the relative paths and the next event are
             // sought.
             do {
                 std::string v;
                 if (it->firstChild() != 0) return std::string("no child");
                 do {
                     out += it->getName() + "=";
                     if (it->getValue(v, std::string()) == 0) out += v;
                     out += it->getType() + ";";
                 } while (it->nextSibling() == 0);
                 it->seekParent();
                 it->getValue(v, std::string("extra/inner/leaf"));
                 out += "leaf=" + v + ";";
                 it->getValue(v, std::string("mixed"));
                 out += "mixed=" + v + "|";
             } while (it->nextSibling(std::string("event")) == 0);
             return out;
         }},
        {"clone with copy", [](QXLMessage* m) {
             Iter it(m->newIterator());
             it->seek("/data/events/event/index");
             // A copying clone stands in a message of its own, which the caller must destroy. Two
             // steps from index, by way of eid, lead to extra.
             Iter c(it->clone(true));
             c->nextSibling();
             c->nextSibling();
             std::string name = c->getName();
             Msg owned(c->getMessage());
             return name;
         }},
        {"iterator standing before the block", [](QXLMessage* m) {
             Iter it(m->newIterator());
             // Appended after the iterator came to stand on "index".
             it->seek("/data/events/event/index");
             Iter writer(m->newIterator());
             writer->seek("/data/events/event");
             writer->putValue(std::string("tail"), "late");
             std::string names;
             while (it->nextSibling() == 0) names += it->getName() + ",";
             return names;
         }},
        {"remove", [](QXLMessage* m) {
             Iter it(m->newIterator());
             it->seek("/data/events/event/data");
             it->remove();
             return textOf(m);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pair for each case, because some of the readers change the message they are
        // given.
        Msg a(answer(2, nullptr));
        Msg b(answer(2, &block));
        EXPECT_EQ(c.read(a.get()), c.read(b.get()));
    }
    // The cases compare the two forms only with each other; this makes sure that the plain text
    // really holds the nested value.
    EXPECT_NE(std::string::npos, plainText.find("<leaf>deep</leaf>"));
}

TEST(BinaryEncodedElements, WhatCannotBeEncodedOrAppendedAnswersAnError) {
    Msg leafOnly(newPacket());
    Iter it(leafOnly->newIterator());
    EXPECT_FALSE(QXLEncodedElements::fromChildren(*it).valid());  // no children
    ASSERT_EQ(0, it->putValue(std::string("text only"), "leaf"));
    ASSERT_EQ(0, it->seek("leaf"));
    EXPECT_FALSE(QXLEncodedElements::fromChildren(*it).valid());

    Msg empty(new QXLBinary);
    Iter none(empty->newIterator());
    EXPECT_FALSE(QXLEncodedElements::fromChildren(*none).valid());  // no tree

    const QXLEncodedElements invalid;
    EXPECT_EQ(0u, invalid.count());
    Iter at(leafOnly->newIterator());
    // An invalid block is refused with -1; a message without a tree answers -2, the code for
    // having no current node.
    EXPECT_EQ(-1, at->appendEncoded(invalid));
    EXPECT_EQ(-2, none->appendEncoded(encodedFields()));

    // A block whose elements would nest deeper than a frame may.
    Msg deep(newPacket());
    Iter d(deep->newIterator());
    for (int i = 0; i < QXL::QXL_BINARY_MAX_DEPTH / 2; ++i) ASSERT_EQ(0, d->newChild("n"));
    d->seekRoot();
    QXLEncodedElements tall = QXLEncodedElements::fromChildren(*d);
    ASSERT_TRUE(tall.valid());
    Msg target(newPacket());
    Iter t(target->newIterator());
    // With an even limit D, the root, D/2 + 1 elements m and D/2 elements n make D + 2 levels.
    // Appending still answers 0; it is the writing of the frame that fails, which frameOf shows as
    // an empty string.
    for (int i = 0; i < QXL::QXL_BINARY_MAX_DEPTH / 2 + 1; ++i) ASSERT_EQ(0, t->newChild("m"));
    ASSERT_EQ(0, t->appendEncoded(tall));
    EXPECT_EQ("", frameOf(target.get()));

    Msg deeper(newPacket());
    Iter e(deeper->newIterator());
    // One element more than the limit in a single chain: here the encoding itself is refused.
    for (int i = 0; i <= QXL::QXL_BINARY_MAX_DEPTH; ++i) ASSERT_EQ(0, e->newChild("n"));
    e->seekRoot();
    EXPECT_FALSE(QXLEncodedElements::fromChildren(*e).valid());
}

}  // namespace
