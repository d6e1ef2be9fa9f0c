// The watcher's queue: cursors, cleanup, limit and expiry, on a clock the
// test sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_support.h"
#include "watcher/watchable_queue.h"
#include "watcher/watcher_operator.h"

namespace {

// Runs QXCPWatchableQueue directly, and behind a QXCPWatcher where the limit matters, and checks
// which lines each session's cursor hands out. ClockedQueue overrides the virtual now() with a
// public counter, so time passes only when a test adds seconds. fill() pushes numbered lines and
// take() returns a session's new ones as text, so expectations are plain lists. A session sees
// only what is pushed after its cursor exists, hence the getCursor() or take() calls ahead of the
// pushes.
class ClockedQueue : public QXCPWatchableQueue {
public:
    time_t clock = 1700000000;

protected:
    time_t now() const override { return clock; }
};

QXCPWatcherEventSP item(const std::string& line) { return QXCPWatcherEventSP(new QXCPWatcherEvent(line)); }

std::vector<std::string> lines(const QXCPWatchableQueue::Events& events) {
    std::vector<std::string> out;
    for (const QXCPWatcherEventSP& e : events) out.push_back(e->data);
    return out;
}

// Also creates the cursor of a session that has none, so a first take returns nothing but marks
// the place from which the next one reads.
std::vector<std::string> take(QXCPWatchableQueue& queue, const std::string& session) {
    QXCPWatchableQueue::Events events;
    EXPECT_EQ(0, queue.takeNewEvents(session, events));
    return lines(events);
}

// ASSERT_EQ in a void helper leaves the helper only, so after a failed push the test itself goes
// on. Callers keep the numbering running through `from`: fill(queue, 2, 2) pushes l2 and l3.
void fill(QXCPWatchableQueue& queue, int from, int count) {
    for (int i = from; i < from + count; ++i) ASSERT_EQ(0, queue.push(item("l" + std::to_string(i))));
}

typedef std::vector<std::string> Lines;

TEST(WatchableQueue, CursorsStartAtTheEndAndMoveAsItemsAreTaken) {
    ClockedQueue queue;
    fill(queue, 0, 2);
    EXPECT_EQ(Lines{}, take(queue, "a")) << "a new session starts after what is queued";
    // A position counts items from the front. With l0 and l1 queued, a new cursor stands at 2, one
    // past the last item.
    EXPECT_EQ(2u, queue.getCursor("a")->position);
    fill(queue, 2, 2);
    EXPECT_EQ((Lines{"l2", "l3"}), take(queue, "a"));
    EXPECT_EQ(Lines{}, take(queue, "a")) << "a second take finds nothing new";
    EXPECT_EQ(Lines{}, take(queue, "b"));
    fill(queue, 4, 1);
    EXPECT_EQ((Lines{"l4"}), take(queue, "a"));
    EXPECT_EQ((Lines{"l4"}), take(queue, "b"));
    queue.dropCursor("b");
    queue.dropCursor("nobody");
    EXPECT_FALSE(queue.hasCursor("b"));
    fill(queue, 5, 1);
    EXPECT_EQ(Lines{}, take(queue, "b")) << "dropped, then taken: a new cursor at the end";
}

// Items that no cursor still needs are erased, and the cursors move down by the same count, so
// each keeps pointing at its item. Cursors 3 and 5 over 7 items: 3 are erased, 4 stay, and the
// cursors become 0 and 2. One cursor at 0 holds everything back; without cursors nothing is kept.
TEST(WatchableQueue, CleanupShiftsByTheLeastCursor) {
    struct Case {
        std::vector<unsigned> positions;
        unsigned items;
        unsigned left;
        std::vector<unsigned> after;
    };
    const Case cases[] = {
        {{3, 5}, 7, 4, {0, 2}},
        {{0, 5}, 7, 7, {0, 5}},
        {{7}, 7, 0, {0}},
        {{}, 7, 0, {}},
    };
    for (const Case& c : cases) {
        ClockedQueue queue;
        fill(queue, 0, c.items);
        std::vector<std::string> sessions;
        for (unsigned i = 0; i < c.positions.size(); ++i) {
            sessions.push_back("s" + std::to_string(i));
            // getCursor() makes the cursor at the end of the filled queue; the position is then
            // overwritten through the returned pointer.
            queue.getCursor(sessions.back())->position = c.positions[i];
        }
        queue.cleanupQueue();
        EXPECT_EQ(c.left, queue.size()) << c.positions.size() << " cursors";
        for (unsigned i = 0; i < sessions.size(); ++i) EXPECT_EQ(c.after[i], queue.getCursor(sessions[i])->position);
        if (c.left) {
            // The erased items must come off the front: with 4 of 7 left, the first one is l3.
            EXPECT_EQ("l" + std::to_string(c.items - c.left), queue.events().front()->data);
        }
    }
}

TEST(WatchableQueue, TheLimitResetsTheQueueToTheResetLine) {
    QXCPWatcher watcher;
    // The watcher's own queue is the one whose limit the watcher handles.
    QXCPWatchableQueue& q = watcher.queue();
    q.setLimit(3);
    q.getCursor("a");
    q.getCursor("b");
    for (int i = 0; i < 3; ++i) watcher.putEventToQueue(item("l" + std::to_string(i)));
    EXPECT_EQ((Lines{"l0", "l1", "l2"}), take(q, "a"));
    // The fourth item goes over the limit of 3. The queued lines and l3 itself give way to a
    // single refresh line.
    watcher.putEventToQueue(item("l3"));
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ("0,refresh,generic,refresh,,0,0,", q.events()[0]->data);
    EXPECT_EQ(0, q.events()[0]->envFlag);
    // Before the reset a stood at 3 and b at 0. Both must end at 0, or a would miss the refresh
    // line.
    EXPECT_EQ(0u, q.getCursor("a")->position);
    EXPECT_EQ(0u, q.getCursor("b")->position);
    EXPECT_EQ((Lines{"0,refresh,generic,refresh,,0,0,"}), take(q, "a"));
    EXPECT_EQ((Lines{"0,refresh,generic,refresh,,0,0,"}), take(q, "b"));
}

// Seconds from the start, with a time-out of 10: busy takes an item at 5, cleanups run at 10, 11
// and 16. Idle is 10 old at the first and stays, 11 at the second and goes; busy is then 6 old,
// and goes at 16 with an age of 11.
TEST(WatchableQueue, IdleCursorsExpireOneSecondAfterTheirTimeOut) {
    ClockedQueue queue;
    queue.setCursorTimeout(10);
    fill(queue, 0, 1);
    queue.getCursor("idle");
    queue.getCursor("busy");
    queue.clock += 2;
    EXPECT_EQ(Lines{}, take(queue, "idle")) << "a poll that finds nothing is no access";
    queue.clock += 3;
    fill(queue, 1, 1);
    EXPECT_EQ(Lines{"l1"}, take(queue, "busy"));
    queue.clock += 5;
    queue.cleanupQueue();
    EXPECT_TRUE(queue.hasCursor("idle")) << "idle for exactly its time-out";
    queue.clock += 1;
    queue.cleanupQueue();
    EXPECT_FALSE(queue.hasCursor("idle")) << "one second more";
    EXPECT_TRUE(queue.hasCursor("busy"));
    queue.clock += 5;
    queue.cleanupQueue();
    EXPECT_FALSE(queue.hasCursor("busy"));
    EXPECT_EQ(0u, queue.size()) << "no cursor left: the queue is emptied";
}

TEST(WatchableQueue, AnAnswerCommitsTheCursorOnlyWhenWritten) {
    ClockedQueue queue;
    queue.getCursor("a");
    queue.getCursor("b");
    fill(queue, 0, 3);
    QXCPWatchableQueue::Events peeked;
    // The peek returns the items together with a mark of how far they reach; only commit() with
    // that mark moves the cursor.
    const QXCPWatchableQueue::Mark mark = queue.peekNewEvents("a", peeked);
    EXPECT_EQ((Lines{"l0", "l1", "l2"}), lines(peeked));
    EXPECT_EQ(0u, queue.getCursor("a")->position) << "not moved before the answer is written";
    // Meanwhile b moves on, the cleanup erases nothing a has not seen, more
    // items arrive.
    take(queue, "b");
    fill(queue, 3, 1);
    // Although b has read up to 3, a's uncommitted cursor at 0 is the least, so l0 to l2 stay. The
    // commit then takes a to 3, and l3 is what is left for it.
    queue.cleanupQueue();
    queue.commit("a", mark);
    EXPECT_EQ((Lines{"l3"}), take(queue, "a"));

    // A reset between the read and the answer leaves the cursor at the
    // reset line.
    peeked.clear();
    fill(queue, 4, 1);
    const QXCPWatchableQueue::Mark stale = queue.peekNewEvents("a", peeked);
    queue.reset();
    queue.push(item("reset"));
    // The mark dates from before the reset. Applied to the new queue it would carry a past the
    // reset line, so it must have no effect.
    queue.commit("a", stale);
    EXPECT_EQ((Lines{"reset"}), take(queue, "a"));
    // A dropped session gets no cursor back from a commit.
    queue.dropCursor("b");
    queue.commit("b", stale);
    EXPECT_FALSE(queue.hasCursor("b"));
}

TEST(WatchableQueue, AFloodStaysWithinTheLimit) {
    QXCPWatcher watcher;
    watcher.queue().setLimit(50);
    // This cursor never takes anything, so the limit alone has to hold the size down. The check
    // runs after each of the 10000 puts, not just at the end.
    watcher.queue().getCursor("slow");
    for (int i = 0; i < 10000; ++i) {
        watcher.putEventToQueue(item("l" + std::to_string(i)));
        ASSERT_LE(watcher.queue().size(), 50u);
    }
}

}  // namespace
