// An item of the watcher's queue goes into many answers: written with its
// fields encoded once, an answer is the very frame of the fields written
// one by one, and reads back the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "watcher/watcher_event.h"
#include "protocol/xml_message.h"

namespace {

constexpr int kEvent = QXL::elementId("event");
constexpr int kIndex = QXL::elementId("index");

typedef QXL::auto_destroy<QXL::QXLMessage> Msg;
typedef std::unique_ptr<QXL::QXLMessageIterator> Iter;

struct Freed {
    void operator()(char* p) const { std::free(p); }
};

std::string frameOf(QXL::QXLMessage* m) {
    char* out = nullptr;
    int length = 0;
    if (m->serialize(&out, &length, nullptr, 0) != 0) return std::string();
    std::unique_ptr<char, Freed> hold(out);
    return std::string(out, static_cast<size_t>(length));
}

std::vector<QXCPWatcherEventSP> items() {
    QXL::QXLEnv env;
    QXL::QXLEID eid, parent;
    EXPECT_EQ(0, eid.fromString("a8c1f0e2-1111-4222-8333-444455556666"));
    EXPECT_EQ(0, parent.fromString("00000000-0000-4000-8000-000000000001"));
    env.setEID(eid);
    env.setParentEID(parent);
    env.setType("halvorn");
    return {QXCPWatcherEventSP(new QXCPWatcherEvent(env, "ct102 <stopped> & gone")),
            QXCPWatcherEventSP(new QXCPWatcherEvent("generic line")),
            QXCPWatcherEventSP(new QXCPWatcherEvent(env, ""))};
}

// An answer for one session; `encoded` picks the writer.
QXL::QXLMessage* answer(const std::vector<QXCPWatcherEventSP>& events, bool encoded) {
    QXL::QXLMessage* m = new QXL::QXLBinary;
    EXPECT_EQ(0, m->create("packet"));
    Iter it(m->newIterator());
    EXPECT_EQ(0, it->newChild("data/events"));
    int index = 0;
    for (const QXCPWatcherEventSP& event : events) {
        event->id = index++;
        EXPECT_EQ(0, it->newChild(kEvent));
        if (encoded) {
            EXPECT_EQ(0, QXCPWatcherEvent::Writer()(*it, *event));
        } else {
            EXPECT_EQ(0, it->putValue(event->id, kIndex));
            EXPECT_EQ(0, QXCPWatcherEvent::FieldsWriter()(*it, *event));
        }
        EXPECT_EQ(0, it->seekParent());
    }
    return m;
}

TEST(WatcherEvent, EncodedFieldsGiveTheFrameOfFieldsWrittenOneByOne) {
    std::vector<QXCPWatcherEventSP> events = items();
    Msg plain(answer(events, false));
    const std::string expected = frameOf(plain.get());
    ASSERT_FALSE(expected.empty());
    for (const QXCPWatcherEventSP& event : events) ASSERT_TRUE(event->encodedFields().valid());

    // Several sessions' answers share each item's encoded fields; one gets a
    // different selection of the items, so the indexes differ.
    for (int session = 0; session < 3; ++session) {
        Msg m(answer(events, true));
        EXPECT_EQ(expected, frameOf(m.get()));
    }
    std::vector<QXCPWatcherEventSP> some = {events[2], events[0]};
    Msg plainSome(answer(some, false));
    Msg encodedSome(answer(some, true));
    EXPECT_EQ(frameOf(plainSome.get()), frameOf(encodedSome.get()));

    // Read back from the frame as the web client reads it.
    Msg read(new QXL::QXLBinary);
    std::string frame = frameOf(encodedSome.get());
    ASSERT_EQ(0, read->parse(frame.data(), static_cast<int>(frame.size()), 0));
    Iter it(read->newIterator());
    ASSERT_EQ(0, it->seek("/data/events/event"));
    std::string index, data, eid, type;
    EXPECT_EQ(0, it->getValue(index, std::string("index")));
    EXPECT_EQ(0, it->getValue(data, std::string("data")));
    EXPECT_EQ(0, it->getValue(type, std::string("env_type")));
    EXPECT_EQ("0", index);
    EXPECT_EQ("", data);
    EXPECT_EQ("halvorn", type);
    ASSERT_EQ(0, it->nextSibling(std::string("event")));
    EXPECT_EQ(0, it->getValue(index, std::string("index")));
    EXPECT_EQ(0, it->getValue(data, std::string("data")));
    EXPECT_EQ("1", index);
    EXPECT_EQ("ct102 <stopped> & gone", data);
}

// Where the answer's protocol takes no encoded elements, the writer writes
// every field itself.
TEST(WatcherEvent, WriterWritesEveryFieldForOtherProtocols) {
    std::vector<QXCPWatcherEventSP> events = items();
    Msg m(new QXAXML());
    ASSERT_EQ(0, m->create("event"));
    Iter it(m->newIterator());
    EXPECT_EQ(-1, it->appendEncoded(events[0]->encodedFields()));
    events[0]->id = 4;
    ASSERT_EQ(0, QXCPWatcherEvent::Writer()(*it, *events[0]));
    std::string index, data, type;
    EXPECT_EQ(0, it->getValue(index, std::string("index")));
    EXPECT_EQ(0, it->getValue(data, std::string("data")));
    EXPECT_EQ(0, it->getValue(type, std::string("env_type")));
    EXPECT_EQ("4", index);
    EXPECT_EQ("ct102 <stopped> & gone", data);
    EXPECT_EQ("halvorn", type);
    EXPECT_EQ(0, it->seekPresence(std::string("eid")));
    EXPECT_EQ(0, it->seekPresence(std::string("parent_eid")));
}

}  // namespace
