/*
 * Exercises the shared cache index through publish, acquire, release and destroy, with a small
 * entry type whose value tells copies apart. Entries are built in memory from the index's own
 * allocator, stamped, then published under a key. Publishing and acquiring each add a reference
 * and release returns what is left, and the tests destroy a published entry once that reaches 0.
 * The last test repeats this across a fork, where one key must give the same pointer in both
 * processes.
 */
#include <gtest/gtest.h>

#include <new>

#include "cache_index.h"
#include "shared_cache_fixture.h"

namespace {

using qxcp_test::SharedCacheTest;

// An entry kind of the test's own, built in the shared heap as the caches
// build theirs.
struct TestEntry : QXCPSharedCacheEntry {
    explicit TestEntry(int value) : value(value) {}
    int value;
};

class CacheIndexTest : public SharedCacheTest {
protected:
    // The entry comes back unpublished, so the caller has to publish it or destroy it, as happens
    // to the refused one below.
    TestEntry* make(int value, std::int32_t stamp) {
        void* block = QXCPSharedIndex::allocate(sizeof(TestEntry));
        EXPECT_NE(block, nullptr);
        auto* entry = new (block) TestEntry(value);
        entry->setStamp(stamp);
        return entry;
    }
};

TEST_F(CacheIndexTest, PublishKeepsTheNewestStampAndAcquireCounts) {
    TestEntry* first = make(1, 100);
    EXPECT_TRUE(qxcp_shm::in_heap_range(first));
    EXPECT_EQ(QXCPSharedIndex::publish("/d/a.xml", first), 0);
    TestEntry* same = make(2, 100);
    EXPECT_EQ(QXCPSharedIndex::publish("/d/a.xml", same), -1);  // equal stamp: refused
    QXCPSharedIndex::destroy(same);
    EXPECT_EQ(QXCPSharedIndex::publish("/d/a.xml", nullptr), -1);

    EXPECT_EQ(QXCPSharedIndex::acquire("/d/a.xml"), first);
    // One reference from publish and one from acquire.
    EXPECT_EQ(first->refCount(), 2);
    EXPECT_EQ(QXCPSharedIndex::acquire("/d/other.xml"), nullptr);

    TestEntry* newer = make(3, 101);
    EXPECT_EQ(QXCPSharedIndex::publish("/d/a.xml", newer), 0);
    EXPECT_EQ(QXCPSharedIndex::acquire("/d/a.xml"), newer);
    // The replaced entry's holders let it go in their own time; releasing
    // it, even with removal, leaves the newer entry indexed.
    EXPECT_EQ(QXCPSharedIndex::release("/d/a.xml", first, true), 1);
    // Being replaced did not cost the old entry its publish reference: it still held 2, so the two
    // releases return 1 and then 0.
    EXPECT_EQ(QXCPSharedIndex::release("/d/a.xml", first, false), 0);
    QXCPSharedIndex::destroy(first);
    EXPECT_EQ(QXCPSharedIndex::acquire("/d/a.xml"), newer);
    // Publish gave 1 and the two acquires since then 1 each.
    EXPECT_EQ(newer->refCount(), 3);

    // The last reference withdraws the key.
    EXPECT_EQ(QXCPSharedIndex::release("/d/a.xml", newer, false), 2);
    EXPECT_EQ(QXCPSharedIndex::release("/d/a.xml", newer, false), 1);
    EXPECT_EQ(QXCPSharedIndex::release("/d/a.xml", newer, false), 0);
    EXPECT_EQ(QXCPSharedIndex::acquire("/d/a.xml"), nullptr);
    QXCPSharedIndex::destroy(newer);
    EXPECT_EQ(QXCPSharedIndex::release("/d/a.xml", nullptr, false), -1);
}

TEST_F(CacheIndexTest, ReleaseWithRemovalWithdrawsTheKeyWhileHoldersKeepTheEntry) {
    TestEntry* entry = make(1, 5);
    ASSERT_EQ(QXCPSharedIndex::publish("k", entry), 0);
    ASSERT_EQ(QXCPSharedIndex::acquire("k"), entry);
    EXPECT_EQ(QXCPSharedIndex::release("k", entry, true), 1);
    EXPECT_EQ(QXCPSharedIndex::acquire("k"), nullptr);
    EXPECT_EQ(entry->value, 1);
    EXPECT_EQ(QXCPSharedIndex::release("k", entry, false), 0);
    QXCPSharedIndex::destroy(entry);
}

TEST_F(CacheIndexTest, AForkedProcessFindsTheSameEntryAtTheSameAddress) {
    TestEntry* entry = make(42, 7);
    ASSERT_EQ(QXCPSharedIndex::publish("/shared/key", entry), 0);
    int rc = qxcp_test::run_in_child([&] {
        // The child reports through its return value, which arrives as rc: 2 for a wrong entry, 3
        // for a refused publish.
        QXCPSharedCacheEntry* found = QXCPSharedIndex::acquire("/shared/key");
        auto* typed = dynamic_cast<TestEntry*>(found);
        if (found != entry || !typed || typed->value != 42) return 2;
        // The child's own entry, published for the parent.
        TestEntry* mine = new (QXCPSharedIndex::allocate(sizeof(TestEntry))) TestEntry(43);
        return QXCPSharedIndex::publish("/child/key", mine) == 0 ? 0 : 3;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(entry->refCount(), 2);  // the child's reference stays counted
    // The object was constructed in the child, yet dynamic_cast works on it here because a fork
    // keeps the program's type information at the same addresses.
    auto* child = dynamic_cast<TestEntry*>(QXCPSharedIndex::acquire("/child/key"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->value, 43);
    EXPECT_EQ(child->refCount(), 2);
}

}  // namespace
