// What the message and iterator base classes give every protocol: the
// protocol registry and default protocol, the addressing fields, copies,
// text forms, replies, the ownership helper and the iterator's derived
// operations. Exercised over the binary protocol, calling the base
// implementations directly where the binary class has its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "message_bytes.h"

using QXL::QXLBinary;
using QXL::QXLMessage;
using QXL::QXLMessageIterator;
using QXL::QXLMsgFactory;

using qxl_test::frameOf;
using qxl_test::newPacket;

namespace {

// Element ids computed at compile time. They select the integer overloads of the iterator methods,
// where the string literals below go to the path overloads.
constexpr int kData = QXL::elementId("data");
constexpr int kValue = QXL::elementId("value");

// Ends a message with destroy(), not delete. Iterators are plain objects and go through delete.
typedef QXL::auto_destroy<QXLMessage> Msg;
typedef std::unique_ptr<QXLMessageIterator> Iter;

// Text and frames are handed out as buffers to be released with free(), so the default deleter of
// unique_ptr would not match.
struct Freed {
    void operator()(char* p) const { std::free(p); }
};

class Counted : public QXLBinary {
public:
    // Static, so the count can still be read after the counted message is gone. Tests that use it
    // set it to 0 first.
    static int destroyed;
    void destroy() override {
        ++destroyed;
        QXLBinary::destroy();
    }
};
int Counted::destroyed = 0;

TEST(MsgFactory, DefaultProtocolAndRegistry) {
    // Depends on process-wide state: a test that ran earlier in this process and chose a default
    // protocol would make this fail.
    EXPECT_EQ(nullptr, QXLMsgFactory::createNew());  // nothing chosen yet
    ASSERT_EQ(1u, QXL::getMsgVocabulary().count("QXLBinary"));

    QXLMsgFactory::setDefaultProtocol(typeid(QXLBinary));
    Msg m(QXLMsgFactory::createNew());
    ASSERT_TRUE(m.get());
    EXPECT_STREQ("QXLBinary", m->getProtocolName());
    ASSERT_EQ(0, m->create("packet"));
    std::string frame = frameOf(m.get());

    // A type that is not in the registry clears the default instead of leaving the previous one in
    // force. The test therefore ends as it began, with no default.
    QXLMsgFactory::setDefaultProtocol(typeid(int));
    EXPECT_EQ(nullptr, QXLMsgFactory::createNew());

    // The protocol is recognised from the bytes of the frame alone and leads to the very factory
    // the message itself reports.
    EXPECT_EQ(m->getFactory(), QXLMsgFactory::findByFormat(frame.data(), static_cast<int>(frame.size())));
    // Shorter than the magic and not NUL-terminated: must not be read past.
    std::unique_ptr<char[]> shortBuffer(new char[2]{'Q', 'X'});
    EXPECT_EQ(nullptr, QXLMsgFactory::findByFormat(shortBuffer.get(), 2));
    EXPECT_EQ(nullptr, QXLMsgFactory::findByFormat("zzzz", 4));
    EXPECT_EQ(nullptr, QXLMsgFactory::findByFormat(nullptr, 4));

    auto factory = m->getFactory();
    Msg parsed(factory->newMessage(frame.data(), static_cast<int>(frame.size())));
    EXPECT_TRUE(parsed.get());
    // Input that cannot be parsed must give null, not a half-filled message. The length 8 covers
    // the visible characters without the closing NUL.
    EXPECT_EQ(nullptr, factory->newMessage("QXB1junk", 8));
}

// --- Addressing fields -------------------------------------------------------
// The base keeps them in the tree (the binary protocol keeps its own beside
// the tree, so the base's are reached by qualified calls).

struct Field {
    const char* name;
    const char* path;
    // Setter and getter are wrapped to one shape, 0 for success and -1 for a missing field, so a
    // single loop can check the four fields.
    std::function<int(QXLMessage*, const std::string&)> set;
    std::function<int(const QXLMessage*, std::string&)> get;
};

TEST(MessageBase, AddressingFieldsLiveWhereTheyAreDocumented) {
    const Field fields[] = {
        {"origin", "/origin", [](QXLMessage* m, const std::string& v) { return m->QXLMessage::setOrigin(v); },
         [](const QXLMessage* m, std::string& v) {
             // This getter returns the string itself and has no result code, so an empty string
             // stands for a missing field.
             v = m->QXLMessage::getOrigin();
             return v.empty() ? -1 : 0;
         }},
        {"target", "/target", [](QXLMessage* m, const std::string& v) { return m->QXLMessage::setTarget(v); },
         [](const QXLMessage* m, std::string& v) {
             v = m->QXLMessage::getTarget();
             return v.empty() ? -1 : 0;
         }},
        {"session", "/session", [](QXLMessage* m, const std::string& v) { return m->QXLMessage::setSession(v); },
         [](const QXLMessage* m, std::string& v) { return m->QXLMessage::getSession(v); }},
        {"session id", "/session_id", [](QXLMessage* m, const std::string& v) { return m->QXLMessage::setSessionID(v); },
         [](const QXLMessage* m, std::string& v) { return m->QXLMessage::getSessionID(v); }},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        Msg m(newPacket());
        // Filled beforehand to show that a failed read empties the output instead of leaving the
        // old text in it.
        std::string v = "stale";
        EXPECT_EQ(-1, f.get(m.get(), v));
        EXPECT_EQ("", v);
        ASSERT_EQ(0, f.set(m.get(), "first"));
        ASSERT_EQ(0, f.set(m.get(), "second"));  // replaced, not added
        EXPECT_EQ(0, f.get(m.get(), v));
        EXPECT_EQ("second", v);
        Iter it(m->newIterator());
        EXPECT_EQ(0, it->getValue(v, f.path));
        EXPECT_EQ("second", v);
        // The path finds the first match, so a second element would follow it as a sibling. That
        // none follows proves the second set replaced the first.
        ASSERT_EQ(0, it->seek(f.path));
        EXPECT_EQ(-1, it->nextSibling());
    }
}

TEST(MessageBase, AddTargetAppendsReceivers) {
    Msg m(newPacket());
    ASSERT_EQ(0, m->QXLMessage::addTarget("one"));  // the first target, when there was none
    ASSERT_EQ(0, m->QXLMessage::addTarget("two"));
    EXPECT_EQ("one", m->QXLMessage::getTarget());
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->seek("/target"));
    // Receivers are sibling elements of one name, in the order they were added. getTarget()
    // reports just the first; the others are reached by stepping on from it.
    ASSERT_EQ(0, it->nextSibling("target"));
    std::string v;
    // An empty path reads the element the iterator stands on.
    EXPECT_EQ(0, it->getValue(v, ""));
    EXPECT_EQ("two", v);
    EXPECT_EQ(-1, it->nextSibling("target"));
    // The agent protocol's own "dst" is not touched.
    EXPECT_EQ(-1, it->seek("/dst"));
}

// --- Copies, text and replies ------------------------------------------------

TEST(MessageBase, CopiesThroughTheWireForm) {
    Msg m(newPacket());
    ASSERT_EQ(0, m->setID("c1"));
    Iter it(m->newIterator());
    // putValue creates the missing elements along the path, so `a` and `b` both come into being
    // here.
    ASSERT_EQ(0, it->putValue(std::string("v"), "a/b"));
    // The qualified calls bypass overrides in the binary class, so it is the base's way of copying
    // that runs.
    Msg c(m->QXLMessage::copy(false));
    Msg h(m->QXLMessage::hardcopy());
    ASSERT_TRUE(c.get() && h.get());
    EXPECT_EQ(frameOf(m.get()), frameOf(c.get()));
    EXPECT_EQ(frameOf(m.get()), frameOf(h.get()));
    // Changing the source after copying shows that the copy shares no tree with it: were a node
    // shared, the two frames would still be equal.
    ASSERT_EQ(0, it->putValue(std::string("changed"), "a/b"));
    EXPECT_NE(frameOf(m.get()), frameOf(c.get()));

    // Without create() there is no root element and so nothing to serialize, and a copy made
    // through the wire form has to fail.
    Msg empty(new QXLBinary);
    EXPECT_EQ(nullptr, empty->QXLMessage::copy(false));
    // A frame is no text: the base's text form declines it.
    EXPECT_EQ(nullptr, m->QXLMessage::toText(nullptr, "", QXL::QXL_PROTOCOL_VERSION));
}

TEST(MessageBase, FromTextReplacesOrAppends) {
    Msg m(newPacket());
    // With a null iterator the text replaces the whole message, root and id included. Iterators
    // are taken only afterwards, so they stand in the new tree.
    m->fromText("<packet id=\"9\"><a>1</a></packet>", nullptr);
    std::string id;
    EXPECT_EQ(0, m->getID(id));
    EXPECT_EQ("9", id);
    Iter it(m->newIterator());
    ASSERT_EQ(0, it->seek("a"));
    // With an iterator the text is added below its current element, and the iterator stays put:
    // `b` is then found relative to `a`, and the name is still `a`.
    m->fromText("<b>2</b>", it.get());
    int b = 0;
    EXPECT_EQ(0, it->getValue(b, "b"));
    EXPECT_EQ(2, b);
    EXPECT_EQ("a", it->getName());
}

TEST(MessageBase, ReplyAnswersTheSender) {
    Msg request(new QXLBinary);
    ASSERT_EQ(0, request->create("request"));
    ASSERT_EQ(0, request->setID("r-7"));
    ASSERT_EQ(0, request->setOrigin("webclient3"));
    ASSERT_EQ(0, request->setTarget("webcp"));
    // The argument becomes the reply's origin, while its target is taken from the request's
    // origin. The id is carried over so the sender can match the answer to its request.
    Msg reply(request->genReply("webcp"));
    ASSERT_TRUE(reply.get());
    EXPECT_STREQ(request->getProtocolName(), reply->getProtocolName());
    std::string id;
    int version = 0;
    EXPECT_EQ(0, reply->getID(id));
    EXPECT_EQ("r-7", id);
    EXPECT_EQ(0, reply->getVersion(version));
    EXPECT_EQ(QXL::QXL_PROTOCOL_VERSION, version);
    EXPECT_EQ("webclient3", reply->getTarget());
    EXPECT_EQ("webcp", reply->getOrigin());
    Iter it(reply->newIterator());
    // The reply gets its own root name; the `request` root of the question is not copied.
    EXPECT_EQ("packet", it->getName());

    Msg anonymous(newPacket());
    Msg bare(anonymous->genReply(""));
    ASSERT_TRUE(bare.get());
    EXPECT_EQ(-1, bare->getID(id));
    Iter b(bare->newIterator());
    EXPECT_EQ(-1, b->firstChild());  // no empty addressing elements
}

// --- Ownership -----------------------------------------------------------------

TEST(AutoDestroy, OwnershipRules) {
    Counted::destroyed = 0;
    {
        QXL::auto_destroy<QXLMessage> holder(new Counted);
        QXLMessage* p = holder.get();
        // Resetting to the pointer already held must not destroy it, or the holder would be left
        // with a dangling pointer. The create() call below uses the message to show it is still
        // alive.
        EXPECT_EQ(p, holder.reset(p));  // the same pointer: kept alive
        EXPECT_EQ(0, Counted::destroyed);
        EXPECT_EQ(0, holder->create("x"));
        EXPECT_EQ(nullptr, holder.reset(nullptr));
        EXPECT_EQ(1, Counted::destroyed);
        holder.reset(new Counted);
        // release() gives the message up without destroying it, so the count moves from 1 to 2
        // only through ifDestroy() on the released pointer.
        QXLMessage* released = holder.release();
        EXPECT_EQ(nullptr, holder.get());
        QXL::ifDestroy(released);
        // The type is spelled out because it cannot be deduced from nullptr.
        QXL::ifDestroy<QXLMessage>(nullptr);
        EXPECT_EQ(2, Counted::destroyed);
        // Left in the holder on purpose: the end of the block destroys it and brings the count to
        // 3.
        holder.reset(new Counted);
    }
    EXPECT_EQ(3, Counted::destroyed);
    { QXL::auto_destroy<QXLMessage> none; }
    EXPECT_EQ(3, Counted::destroyed);
}

// Every way of handing a message on leaves the source empty and the message
// with exactly one owner, which frees it once.
TEST(QXLMessagePtr, HandingOnLeavesOneOwner) {
    using QXL::QXLMessagePtr;
    struct HandOver {
        const char* how;
        std::function<QXLMessagePtr(QXLMessagePtr&)> handOn;  // the new owner
        bool kept;                                            // the new owner holds the message
        // Counted up to the return of handOn, while the new owner is still alive. The message that
        // owner holds is freed later and is not included.
        int freedMeanwhile;                                   // messages freed by the hand-over
    };
    // Returning a by-value parameter moves it out, so the message passes through the function
    // without being freed.
    const auto keep = [](QXLMessagePtr m) { return m; };
    // The parameter is the only owner and is not passed on, so the message is freed before the
    // hand-over is finished.
    const auto drop = [](QXLMessagePtr) { return QXLMessagePtr(); };
    const HandOver cases[] = {
        {"move construction", [](QXLMessagePtr& from) { return QXLMessagePtr(std::move(from)); }, true, 0},
        {"move onto an empty owner",
         [](QXLMessagePtr& from) {
             QXLMessagePtr to;
             to = std::move(from);
             return to;
         },
         true, 0},
        {"move onto an owner of another message",
         [](QXLMessagePtr& from) {
             // The owner already holds a message, and the assignment must free that one. It
             // accounts for the single message freed in this case while the handed-over one lives
             // on.
             QXLMessagePtr to(new Counted);
             to = std::move(from);
             return to;
         },
         true, 1},
        {"taken over by value and kept", [&](QXLMessagePtr& from) { return keep(std::move(from)); }, true, 0},
        {"taken over by value and dropped", [&](QXLMessagePtr& from) { return drop(std::move(from)); }, false, 1},
    };
    for (const HandOver& c : cases) {
        SCOPED_TRACE(c.how);
        Counted::destroyed = 0;
        QXLMessagePtr source(new Counted);
        // Remembered because the source is empty after the hand-over and could no longer say which
        // message the new owner should hold.
        QXLMessage* message = source.get();
        {
            QXLMessagePtr owner = c.handOn(source);
            EXPECT_FALSE(source);
            EXPECT_EQ(nullptr, source.get());
            EXPECT_EQ(c.kept ? message : nullptr, owner.get());
            EXPECT_EQ(c.freedMeanwhile, Counted::destroyed);
        }
        source.reset();  // the emptied source frees nothing
        // A kept message is freed when `owner` leaves the block, hence one more: the move onto an
        // occupied owner ends at 1 + 1 = 2. A dropped message was counted already and stays at 1.
        EXPECT_EQ(c.kept ? c.freedMeanwhile + 1 : c.freedMeanwhile, Counted::destroyed);
    }
}

// --- Iterator base operations -------------------------------------------------

TEST(IteratorBase, DerivedOperations) {
    Msg m(newPacket());
    Iter it(m->newIterator());
    // newChild() moves the iterator onto the new element, so what follows happens inside `a`.
    ASSERT_EQ(0, it->newChild("a"));

    // Unlike newChild(), putChild() adds an element and leaves the iterator where it was, as the
    // name check below confirms.
    EXPECT_EQ(0, it->QXLMessageIterator::putChild(std::string("b")));
    EXPECT_EQ(0, it->QXLMessageIterator::putChild(kData));
    EXPECT_EQ("a", it->getName());
    // Asks whether a child exists without moving to it. The position must be the same after a hit
    // and after a miss.
    EXPECT_EQ(0, it->QXLMessageIterator::seekPresence(std::string("b")));
    EXPECT_EQ(0, it->QXLMessageIterator::seekPresence(kData));
    EXPECT_EQ(-1, it->QXLMessageIterator::seekPresence(std::string("zz")));
    EXPECT_EQ("a", it->getName());
    EXPECT_EQ(0, it->curNamespaceID());

    EXPECT_EQ(0, it->deleteChild(kData));
    EXPECT_EQ("a", it->getName());
    EXPECT_EQ(-1, it->seekPresence(kData));
    // Nothing is left to delete, and that is reported as -1 instead of passing silently.
    EXPECT_EQ(-1, it->deleteChild(kData));

    // The explicit length 2 stores only `on`; the NUL and the text after it are never part of the
    // value. `on` then reads as true.
    ASSERT_EQ(0, it->putValue("on\0ignored", 2, kValue));
    bool flag = false;
    EXPECT_EQ(0, it->getValue(flag, kValue));
    EXPECT_TRUE(flag);
    // Each word with the expected flag. A dash marks a word that must be refused: `yes` gives -1,
    // not false.
    const char* const words[][2] = {{"true", "1"}, {"1", "1"}, {"false", "0"}, {"0", "0"}, {"off", "0"}, {"yes", "-"}};
    for (const auto& w : words) {
        SCOPED_TRACE(w[0]);
        ASSERT_EQ(0, it->putValue(std::string(w[0]), "f"));
        int rc = it->getValue(flag, std::string("f"));
        if (w[1][0] == '-') {
            EXPECT_EQ(-1, rc);
        } else {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(w[1][0] == '1', flag);
        }
    }
    EXPECT_EQ(-1, it->getValue(flag, std::string("missing")));
    EXPECT_EQ(-1, it->putValue(static_cast<const char*>(nullptr), 3, kValue));

    std::string frame;
    char* out = nullptr;
    int length = 0;
    // Called while the iterator stands on `a`, yet the result must equal the frame of the whole
    // message.
    ASSERT_EQ(0, it->serialize(&out, &length, 0));
    // Built from the length, because a binary frame may contain NUL bytes that would cut the
    // string short.
    frame.assign(out, static_cast<size_t>(length));
    std::free(out);
    EXPECT_EQ(frameOf(m.get()), frame);
    std::unique_ptr<char, Freed> text(it->toText());
    ASSERT_TRUE(text);
    EXPECT_EQ(0, std::strncmp(text.get(), "<?xml", 5));
}

}  // namespace
