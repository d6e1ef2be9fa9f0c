/*
 * Exercises the shared heap through shared_malloc and shared_free, then reads the bitmap, free
 * lists, chunk headers and IPC objects back to check where blocks went. Each fixture test begins
 * with a newly set up cache, so addresses and bins follow from the order of its calls, and one
 * added or moved allocation changes what later lines expect. Small allocations between blocks are
 * spacers that keep freed chunks from merging with each other or with the top. Later tests fork
 * children to check sharing and locking between processes.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include "application.h"
#include "shared_cache_fixture.h"
#include "shared_heap_locks.h"

namespace {

using namespace qxcp_shm;
using qxcp_test::SharedCacheTest;

// Steps from the user data back to the chunk's header. The sizes expected in these tests are the
// request plus 8 bytes, rounded up to a multiple of 16 and at least 32: 24 gives 32, 25 gives 48.
std::size_t chunk_of(void* p) { return memory_block::from_user(p)->size(); }

class SharedHeapTest : public SharedCacheTest {
protected:
    void* alloc(std::size_t n) {
        void* p = shared_malloc(n);
        EXPECT_NE(p, nullptr) << n;
        return p;
    }
    std::uint64_t bitmap() { return header()->bitmap; }
    // Takes a chunk size, not a request. Bins are 16 bytes apart from 32 up, so bit(112) is bit 5
    // and bit(512) is bit 30.
    std::uint64_t bit(std::size_t chunkSize) { return std::uint64_t(1) << bin_index(chunkSize); }
    // The large free list from its head, as chunk addresses.
    std::vector<memory_block*> large_list() {
        std::vector<memory_block*> out;
        // The list is circular, with the header's own entry as the sentinel that ends the walk.
        for (memory_block* c = header()->large.next; c != &header()->large; c = c->next) out.push_back(c);
        return out;
    }
};

TEST_F(SharedHeapTest, ChunkSizesAreSixteenByteMultiplesWithAlignedUserData) {
    struct {
        std::size_t request, chunk;
    } cases[] = {{1, 32}, {24, 32}, {25, 48}, {504, 512}, {505, 528}, {4000, 4016}};
    for (const auto& c : cases) {
        void* p = alloc(c.request);
        EXPECT_EQ(chunk_of(p), c.chunk) << c.request;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << c.request;
        EXPECT_GE(memory_block::from_user(p)->usable(), c.request);
        std::memset(p, 0xab, c.request);  // the whole request is writable
    }
    EXPECT_EQ(shared_malloc(0), nullptr);
}

TEST_F(SharedHeapTest, FreeingTheChunkBeforeTheTopGivesItBackToTheTop) {
    memory_block* top = local_cache()->lastHeap()->top;
    void* p = alloc(200);
    EXPECT_EQ(memory_block::from_user(p), top);
    // The chunk borders the top, so it joins that instead of a bin: no bit is set, and the same
    // request gets the same address again.
    shared_free(p);
    EXPECT_EQ(local_cache()->lastHeap()->top, top);
    EXPECT_EQ(bitmap(), 0u);
    EXPECT_EQ(alloc(200), p);
}

TEST_F(SharedHeapTest, FreedNeighboursMergeIntoOneChunkOfTheSummedBin) {
    void* a = alloc(56);   // 64
    void* b = alloc(88);   // 96
    void* c = alloc(120);  // 128
    // Keeps c away from the top, which would otherwise absorb it and leave bit(128) unset.
    void* guard = alloc(8);
    shared_free(a);
    shared_free(c);
    EXPECT_EQ(bitmap(), bit(64) | bit(128));
    shared_free(b);  // joins both neighbours
    // 64 + 96 + 128 = 288. The merged chunk keeps a's address, and the guard after it must record
    // the new size and that its predecessor is free.
    EXPECT_EQ(bitmap(), bit(288));
    memory_block* merged = memory_block::from_user(a);
    EXPECT_EQ(merged->size(), 288u);
    EXPECT_TRUE(merged->is_free());
    EXPECT_EQ(memory_block::from_user(guard)->prev_size_, 288u);
    EXPECT_FALSE(memory_block::from_user(guard)->prev_in_use());
    // Freeing again, or freeing what is not the heap's, changes nothing.
    shared_free(a);
    int local = 0;
    shared_free(&local);
    EXPECT_EQ(bitmap(), bit(288));
    EXPECT_EQ(alloc(280), a);
    EXPECT_EQ(bitmap(), 0u);
}

TEST_F(SharedHeapTest, SmallRequestTakesAWholeChunkFromTheLowestNonEmptyBin) {
    void* big = alloc(504);  // 512: bin 30
    alloc(8);
    shared_free(big);
    EXPECT_EQ(bitmap(), bit(512));
    // One byte needs a 32-byte chunk from bin 0, but the lowest bin holding anything is 30. The
    // 480 spare bytes stay with the chunk.
    void* p = alloc(1);
    EXPECT_EQ(p, big);
    EXPECT_EQ(chunk_of(p), 512u);  // not split
    EXPECT_EQ(bitmap(), 0u);
}

// Both chunks are 48 bytes and share a bin, so the order in which they come back shows that the
// bin is a queue.
TEST_F(SharedHeapTest, SmallBinsHandOutTheirOldestChunkFirst) {
    void* first = alloc(40);
    alloc(8);
    void* second = alloc(40);
    alloc(8);
    shared_free(first);
    shared_free(second);
    EXPECT_EQ(alloc(40), first);
    EXPECT_EQ(alloc(40), second);
}

// A split needs a surplus of at least 32 bytes, the smallest chunk: 1024 - 912 = 112 allows it,
// 1024 - 1008 = 16 does not.
TEST_F(SharedHeapTest, LargeChunkIsSplitOnlyWhenTheSurplusMakesAChunk) {
    void* a = alloc(1016);  // 1024
    alloc(8);
    shared_free(a);
    ASSERT_EQ(large_list().size(), 1u);
    void* p = alloc(900);  // 912: surplus 112 goes to bin 5, the tail is handed out
    EXPECT_EQ(chunk_of(p), 912u);
    EXPECT_EQ(static_cast<char*>(p), static_cast<char*>(a) + 112);
    EXPECT_EQ(bitmap(), bit(112));
    // The free front part leaves its size here, so that freeing p can find its start and merge
    // backwards.
    EXPECT_EQ(memory_block::from_user(p)->prev_size_, 112u);
    EXPECT_TRUE(large_list().empty());
    shared_free(p);  // merges with the surplus again
    EXPECT_EQ(bitmap(), 0u);
    ASSERT_EQ(large_list().size(), 1u);
    void* whole = alloc(1000);  // 1008: a surplus of 16 stays with the chunk
    EXPECT_EQ(whole, a);
    EXPECT_EQ(chunk_of(whole), 1024u);
}

TEST_F(SharedHeapTest, LargeListFirstFitStartsAtTheRover) {
    void* a = alloc(2040);  // 2048
    alloc(8);
    void* b = alloc(1016);  // 1024
    alloc(8);
    void* c = alloc(2040);  // 2048
    alloc(8);
    // Each free puts its chunk at the head of the large list, so the order of these three calls
    // sets the order of the search.
    shared_free(a);
    shared_free(b);
    shared_free(c);  // list: c, b, a; the rover on c
    EXPECT_EQ(header()->rover, memory_block::from_user(c));
    void* p = alloc(1016);  // from c: its front 1024 stays free at the list's head
    EXPECT_EQ(static_cast<char*>(p), static_cast<char*>(c) + 1024);
    EXPECT_EQ(header()->rover, memory_block::from_user(b));
    ASSERT_EQ(large_list().front(), memory_block::from_user(c));
    // A search from the head would take c's remainder; the rover finds b.
    EXPECT_EQ(alloc(1016), b);
    EXPECT_EQ(header()->rover, memory_block::from_user(a));
}

TEST_F(SharedHeapTest, AFullHeapIsFollowedByASecondOneInTheFile) {
    // The sizes depend on the heap size. Two of these blocks must leave no room for a third, yet
    // the first heap must still take 12 + 12 + 6 = 30 MiB. In the second, 12 + 16 must leave less
    // than 6, so a heap has to stay below about 34 MiB.
    const std::size_t twelveMiB = 12u << 20;
    void* one = alloc(twelveMiB);
    void* two = alloc(twelveMiB);
    void* three = alloc(twelveMiB);
    HeapInfo* first = header()->first_heap;
    EXPECT_EQ(local_cache()->heapOf(one), first);
    EXPECT_EQ(local_cache()->heapOf(two), first);
    HeapInfo* second = local_cache()->heapOf(three);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, first->next);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second), kHeapBase + kHeapSize);
    EXPECT_EQ(second->offset, kHeapSize);
    EXPECT_EQ(local_cache()->lastHeap(), second);
    struct stat st;
    ASSERT_EQ(stat(shared_cache_heap_path().c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), 2 * kHeapSize);
    // The last heap's top serves first; the first heap's top takes what
    // the last one has no room for.
    void* small = alloc(64);
    EXPECT_EQ(local_cache()->heapOf(small), second);
    void* five = alloc(16u << 20);
    EXPECT_EQ(local_cache()->heapOf(five), second);
    void* four = alloc(6u << 20);
    EXPECT_EQ(local_cache()->heapOf(four), first);
    EXPECT_EQ(shared_malloc(kHeapSize), nullptr);  // no heap holds it
    // The order mixes both heaps, but in each one the blocks must merge with their neighbours and
    // end up in that heap's top.
    for (void* p : {one, two, three, small, four, five}) shared_free(p);
    EXPECT_EQ(bitmap(), 0u);
    EXPECT_TRUE(large_list().empty());
}

TEST_F(SharedHeapTest, LibxmlAllocationsFollowTheSwitchAndFreeWhereTheyLive) {
    void* process = xmlMalloc(100);
    EXPECT_FALSE(in_heap_range(process));
    xmlDocPtr doc;
    char* text;
    {
        QXCPSharedAllocationScope shared;
        EXPECT_TRUE(shared_allocation());
        text = reinterpret_cast<char*>(xmlStrdup(BAD_CAST "shared text"));
        doc = xmlReadMemory("<a><b>x</b></a>", 15, "mem.xml", nullptr, XML_PARSE_NONET);
        // A block keeps its heap when it grows.
        process = xmlRealloc(process, 5000);
    }
    EXPECT_FALSE(shared_allocation());
    EXPECT_FALSE(in_heap_range(process));
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(in_heap_range(doc));
    EXPECT_TRUE(in_heap_range(xmlDocGetRootElement(doc)));
    EXPECT_TRUE(in_heap_range(text));
    EXPECT_STREQ(text, "shared text");
    void* grown = xmlRealloc(text, 4000);  // stays shared with the switch off
    EXPECT_TRUE(in_heap_range(grown));
    EXPECT_STREQ(static_cast<char*>(grown), "shared text");
    xmlFree(grown);
    xmlFreeDoc(doc);  // with the switch off: freed in the shared heap all the same
    xmlFree(process);
}

TEST_F(SharedHeapTest, AnAddressAlreadyMappedIsAnErrorNeverReplaced) {
    UnInitializeXDocCache();
    void* want = reinterpret_cast<void*>(kHeapBase);
    // Takes the first page of the heap's fixed address, which is free only because the cache was
    // released above. The byte written next would be lost if setting the cache up mapped over the
    // page.
    void* mine = mmap(want, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(mine, want);
    static_cast<char*>(mine)[0] = 42;
    log->clear();
    EXPECT_EQ(InitializeXDocCache(), 0);
    EXPECT_NE(log->text().find("mmap error is File exists."), std::string::npos) << log->text();
    EXPECT_NE(log->text().find("is already taken in this process"), std::string::npos);
    EXPECT_EQ(static_cast<char*>(mine)[0], 42);
    EXPECT_EQ(shared_malloc(10), nullptr);
    munmap(mine, 4096);
    UnInitializeXDocCache();
    ASSERT_EQ(InitializeXDocCache(), 1) << log->text();  // for TearDown
}

TEST_F(SharedHeapTest, ASegmentOfAnotherSizeIsReplaced) {
    UnInitializeXDocCache();
    qxcp_test::make_ipc_dir(dir);
    // ftok needs an existing file and derives the key from it, so the stray segment gets the very
    // key the cache will look up.
    qxcp_test::write_file(shared_cache_heap_path(), "");
    key_t key = ftok(shared_cache_heap_path().c_str(), kSharedCacheProjectId);
    int stray = shmget(key, 16, IPC_CREAT | 0600);
    ASSERT_GE(stray, 0);
    ASSERT_EQ(InitializeXDocCache(), 1) << log->text();
    struct shmid_ds ds;
    // Size 0 without IPC_CREAT only looks the segment up. A different id with the header's size
    // shows that the 16-byte segment was replaced, not reused.
    int id = shmget(key, 0, 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, sizeof(SharedHeader));
    EXPECT_NE(id, stray);
    EXPECT_NE(alloc(10), nullptr);
}

TEST_F(SharedHeapTest, CacheFilesSegmentAndSemaphoresAreOwnerOnly) {
    struct stat st;
    ASSERT_EQ(stat(shared_cache_heap_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(shared_cache_lock_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(qxcp_test::current_ipc_ids().shm, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    struct semid_ds sds;
    union {
        int val;
        struct semid_ds* buf;
    } arg;
    arg.buf = &sds;
    ASSERT_EQ(semctl(critical_section_set_id(), 0, IPC_STAT, arg), 0);
    EXPECT_EQ(sds.sem_perm.mode & 0777, 0600u);
}

TEST_F(SharedHeapTest, ForkedProcessesShareBlocksAndHeapsAddedByEachOther) {
    char* shared = static_cast<char*>(alloc(64));
    std::strcpy(shared, "from the parent");
    // The slot lives in the shared heap because an ordinary variable set by the child would change
    // only the child's copy.
    void** slot = static_cast<void**>(alloc(sizeof(void*)));
    *slot = nullptr;
    int rc = qxcp_test::run_in_child([&] {
        if (std::strcmp(shared, "from the parent") != 0) return 2;
        // A heap made by the child is found by the parent through the chain.
        char* far = static_cast<char*>(shared_malloc(kHeapSize - 100));
        // The first heap already holds two blocks, so a request of nearly a whole heap must have
        // led to another one.
        if (!far || local_cache()->heapOf(far) == header()->first_heap) return 3;
        std::strcpy(far, "from the child");
        *slot = far;
        return 0;
    });
    ASSERT_EQ(rc, 0);
    ASSERT_NE(*slot, nullptr);
    // Has to come before the string is read: this heap was added after the fork, and the parent
    // has not mapped it yet.
    EXPECT_NE(local_cache()->heapOf(*slot), nullptr);  // maps the child's heap
    EXPECT_STREQ(static_cast<char*>(*slot), "from the child");
    EXPECT_NE(local_cache()->lastHeap(), header()->first_heap);
    shared_free(*slot);
}

TEST_F(SharedHeapTest, ALaterProcessAttachesWithoutReinitialising) {
    char* kept = static_cast<char*>(alloc(32));
    std::strcpy(kept, "kept");
    // The child compares this address with its own: a different one would mean the index had been
    // built anew.
    void* index = header()->index;
    int rc = qxcp_test::run_in_child([&] {
        // Drop what the fork inherited and attach as a process of its own.
        install_local_cache(QXCPLocalCacheSP());
        QXCPLocalCacheSP cache = local_cache();
        if (!cache || cache->index() != index) return 2;
        return std::strcmp(kept, "kept") == 0 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(kept, "kept");
}

TEST_F(SharedHeapTest, ASemaphoreHeldByADeadProcessIsGivenBack) {
    // The child exits without leaving the section, and status 0 confirms that it held the lock. If
    // the hold outlived the process, the parent's next allocation would wait forever.
    int rc = qxcp_test::run_in_child([] { return EnterCriticalSection(&g_allocatorSection) ? 0 : 2; });
    ASSERT_EQ(rc, 0);
    // The child died holding the allocator lock; the kernel undid its hold.
    EXPECT_NE(alloc(10), nullptr);
}

// A load into the shared heap holds the allocator semaphore once for all its
// allocations, and gives it up while it waits for a semaphore that comes
// before the allocator's: here a child holds the index semaphore and, once
// the parent waits for it inside its batch, allocates.
TEST_F(SharedHeapTest, ABatchHoldsTheAllocatorAcrossAllocationsButNotWhileWaitingForAnEarlierLock) {
    const int set = critical_section_set_id();
    // Reads 1 while the semaphore is free and 0 while it is held.
    auto allocatorValue = [set] { return semctl(set, kAllocatorLock, GETVAL); };
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (!EnterCriticalSection(&g_indexSection)) _exit(2);
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(3);
        int rc = 4;
        for (int i = 0; i < 10000 && rc == 4; ++i) {
            // GETNCNT counts the processes waiting for the semaphore to rise, so this notices when
            // the parent blocks. After 10000 tries of a millisecond, about ten seconds, it gives
            // up with rc still 4.
            if (semctl(set, kIndexLock, GETNCNT) > 0)
                rc = 0;
            else
                usleep(1000);
        }
        // Only a free allocator is tried: a held one would stall the child.
        if (rc == 0 && allocatorValue() != 1) rc = 5;
        if (rc == 0) {
            void* p = shared_malloc(100);
            if (!p) rc = 6;
            shared_free(p);
        }
        LeaveCriticalSection(&g_indexSection);
        _exit(rc);
    }
    ASSERT_GT(child, 0);
    // With this end closed, a child that dies early makes the read below return 0 instead of
    // blocking.
    close(ready[1]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    {
        QXCPSharedAllocationBatch batch(true);
        EXPECT_EQ(allocatorValue(), 0);
        shared_free(alloc(64));
        EXPECT_EQ(allocatorValue(), 0) << "an allocation let the batch's semaphore go";
        // Blocks until the child leaves the index section. The batch gives the allocator up for
        // the wait and holds it again on return, so the value is 0 both before and after.
        ASSERT_TRUE(EnterCriticalSection(&g_indexSection));
        EXPECT_EQ(allocatorValue(), 0) << "the batch did not take the allocator back";
        shared_free(alloc(64));
        LeaveCriticalSection(&g_indexSection);
    }
    EXPECT_EQ(allocatorValue(), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SharedCacheSeams, ApplicationSetsTheCacheUpAndTheReleaseLeavesNothing) {
    qxcp_test::TempDir dir;
    setenv("QXCP_ROOT", dir.path().c_str(), 1);
    qxcp_test::make_ipc_dir(dir);
    std::string conf = dir.write("qxcpcon.conf", "<c><connection><local/></connection></c>");
    ASSERT_EQ(QXCPApplication::instance().init(conf, 0, 2), 0);
    ASSERT_TRUE(local_cache());
    // Looked up before the release, which removes the files whose keys lead to these ids.
    const qxcp_test::IpcIds ids = qxcp_test::current_ipc_ids();
    EXPECT_GE(ids.shm, 0);
    EXPECT_GE(ids.sem, 0);
    EXPECT_EQ(QXCPApplication::releaseSharedCache(), 0);
    EXPECT_FALSE(install_local_cache(QXCPLocalCacheSP()));
    EXPECT_TRUE(qxcp_test::no_ipc_left(ids));
    unsetenv("QXCP_ROOT");
}

}  // namespace
