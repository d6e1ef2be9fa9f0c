/*
 * Runs the document cache at its three levels against real files in a temporary directory, using a
 * loader that counts its calls. Level 0 parses on each get, level 1 reloads when the file is newer
 * than the copy, and level 2 keeps serving the first copy. File times decide what is stale, so the
 * fixture back-dates what it writes. The fork tests then show that processes share one document,
 * even when both are loading it at the same moment.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/time.h>

#include <functional>

#include <libxml/parser.h>

#include "document_cache.h"
#include "shared_cache_fixture.h"

namespace {

using qxcp_test::SharedCacheTest;

// Plain XML documents that count their loads and can stop inside one.
struct CountingTraits {
    typedef xmlDocPtr document_type;
    // A plain static, so a forked child starts with the parent's count and the two then go their
    // own ways.
    static inline int loads = 0;
    // Runs after the load is counted and before the file is read, which lets a test hold a process
    // at that point.
    static inline std::function<void()> inside_load;
    static xmlDocPtr load(const std::string& path) {
        ++loads;
        if (inside_load) inside_load();
        return xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
    static void free(xmlDocPtr doc) { xmlFreeDoc(doc); }
    // A null document or one without a URL gives an empty string.
    static std::string url(xmlDocPtr doc) { return doc && doc->URL ? reinterpret_cast<const char*>(doc->URL) : ""; }
};

template <class T>
using Cache = QXCPSharedDocumentCachePrototypeT<T, CountingTraits>;
typedef QXCPSharedCacheDocumentEntryT<CountingTraits> Entry;

// utimes takes the access time first and the modification time second; both are moved back by the
// same amount.
void make_older(const std::string& path, int seconds) {
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimes(path.c_str(), times);
}

class DocumentCacheTest : public SharedCacheTest {
protected:
    void SetUp() override {
        // The base comes first because dir is used below. The counter and the hook are static and
        // would otherwise carry over from the test before.
        SharedCacheTest::SetUp();
        CountingTraits::loads = 0;
        CountingTraits::inside_load = nullptr;
        docs = dir.path() + "/docs";
        ::mkdir(docs.c_str(), 0700);
        write("a.xml", "<a>one</a>");
    }
    // Leaves the file 100 seconds in the past. A test that needs a file newer than its cached copy
    // calls qxcp_test::write_file directly instead.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = docs + "/" + name;
        qxcp_test::write_file(path, text);
        make_older(path, 100);  // a rewrite within the same second still reads as newer
        return path;
    }
    // The document must have a root element, since a null text cannot become a std::string.
    // libxml2 hands out a copy here, which is freed with xmlFree.
    static std::string root_text(xmlDocPtr doc) {
        xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(doc));
        std::string out = reinterpret_cast<char*>(text);
        xmlFree(text);
        return out;
    }
    std::string docs;
};

TEST(DocumentPaths, FullPathJoinsWithOneSlash) {
    struct {
        const char *dir, *name, *full;
    } cases[] = {{"/srv/", "a.xsl", "/srv/a.xsl"}, {"/srv", "/a.xsl", "/srv/a.xsl"}, {"/srv", "a.xsl", "/srv/a.xsl"},
                 {"", "a.xsl", "a.xsl"},           {"/srv", "d/a.xsl", "/srv/d/a.xsl"}};
    // full_path takes the name first and the directory second, the reverse of the table's columns.
    for (const auto& c : cases) EXPECT_EQ(full_path(c.name, c.dir), c.full) << c.dir << " + " << c.name;
}

TEST_F(DocumentCacheTest, NamesLeavingTheDirectoryAreRefusedAtEveryLevel) {
    // The file really exists next to docs, so a refusal cannot be put down to a missing file.
    write("../outside.xml", "<o/>");
    boost::intrusive_ptr<QXCPDocumentCachePrototypeT<CountingTraits>> caches[] = {
        new Cache<NoCacheTraits>(docs), new Cache<CacheCheckTraits>(docs), new Cache<QXCPSharedCacheTraits>(docs)};
    for (auto& cache : caches) {
        for (const char* name : {"../outside.xml", "x/../../outside.xml", "/../outside.xml"}) {
            // Cleared for each name, so that the message of an earlier refusal cannot satisfy the
            // check.
            log->clear();
            EXPECT_FALSE(cache->exists(name)) << name;
            EXPECT_FALSE(cache->get(name)) << name;
            EXPECT_NE(log->text().find("leaves the directory"), std::string::npos) << name;
        }
        // No directory x exists under docs, so the name has to be reduced to a.xml before the file
        // system sees it.
        EXPECT_TRUE(cache->get("x/../a.xml")) << "a name that stays inside";
    }
    EXPECT_EQ(QXCPSharedIndex::acquire(dir.path() + "/outside.xml"), nullptr);
    EXPECT_EQ(CountingTraits::loads, 2);  // level 0 once, levels 1 and 2 share one copy
}

TEST_F(DocumentCacheTest, LevelZeroParsesOnEveryGetIntoTheProcessHeap) {
    boost::intrusive_ptr<Cache<NoCacheTraits>> cache(new Cache<NoCacheTraits>(docs));
    EXPECT_FALSE(cache->keepsDocuments());
    auto first = cache->get("a.xml");
    auto second = cache->get("a.xml");
    ASSERT_TRUE(first && second);
    // Both handles are still held, so different addresses really mean two documents and not one
    // address used twice.
    EXPECT_NE(first->get(), second->get());
    EXPECT_FALSE(qxcp_shm::in_heap_range(first->get()));
    EXPECT_EQ(root_text(first->get()), "one");
    EXPECT_EQ(CountingTraits::loads, 2);
    log->clear();
    EXPECT_FALSE(cache->exists("missing.xml"));
    EXPECT_FALSE(cache->get("missing.xml"));
    EXPECT_EQ(CountingTraits::loads, 2);  // not even tried
    // A missing file is an ordinary answer at this level and writes nothing to the log.
    EXPECT_EQ(log->text(), "");
}

TEST_F(DocumentCacheTest, LevelOneReloadsAFileTouchedOnDisk) {
    boost::intrusive_ptr<Cache<CacheCheckTraits>> cache(new Cache<CacheCheckTraits>(docs));
    EXPECT_TRUE(cache->keepsDocuments());
    auto first = cache->get("a.xml");
    ASSERT_TRUE(first);
    // Same handle, and the load count below stays at 1: the file is still 100 seconds old, so the
    // copy is current.
    EXPECT_EQ(cache->get("a.xml"), first);
    EXPECT_TRUE(qxcp_shm::in_heap_range(first->get()));
    EXPECT_EQ(CountingTraits::loads, 1);

    qxcp_test::write_file(docs + "/a.xml", "<a>two</a>");  // now: newer than the copy
    auto second = cache->get("a.xml");
    ASSERT_TRUE(second);
    EXPECT_EQ(CountingTraits::loads, 2);
    EXPECT_EQ(root_text(second->get()), "two");
    EXPECT_EQ(first->get(), nullptr);  // the stale handle is emptied
    EXPECT_EQ(cache->get("a.xml"), second);
}

TEST_F(DocumentCacheTest, LevelTwoKeepsServingTheFirstCopy) {
    boost::intrusive_ptr<Cache<QXCPSharedCacheTraits>> cache(new Cache<QXCPSharedCacheTraits>(docs));
    auto first = cache->get("a.xml");
    ASSERT_TRUE(first);
    qxcp_test::write_file(docs + "/a.xml", "<a>two</a>");
    // The file on disk is now newer, which would cause a reload at level one; here the handle and
    // its text stay as they were.
    EXPECT_EQ(cache->get("a.xml"), first);
    EXPECT_EQ(root_text(first->get()), "one");
    EXPECT_EQ(CountingTraits::loads, 1);
    // Another cache of the same directory finds the published copy.
    boost::intrusive_ptr<Cache<QXCPSharedCacheTraits>> other(new Cache<QXCPSharedCacheTraits>(docs));
    auto again = other->get("a.xml");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get());
    EXPECT_EQ(CountingTraits::loads, 1);
}

TEST_F(DocumentCacheTest, FailedLoadsLeaveNoEntryAndAreTriedAgain) {
    // The tags do not match, so libxml2 returns no document.
    write("bad.xml", "<a><b></a>");
    boost::intrusive_ptr<Cache<CacheCheckTraits>> cache(new Cache<CacheCheckTraits>(docs));
    for (const char* name : {"bad.xml", "missing.xml"}) {
        int before = CountingTraits::loads;
        EXPECT_FALSE(cache->get(name)) << name;
        EXPECT_FALSE(cache->get(name)) << name;
        // Each of the two gets reaches the loader, even for the missing file, which level zero
        // does not try to load. A failure is therefore not remembered.
        EXPECT_EQ(CountingTraits::loads, before + 2) << name;
        EXPECT_EQ(QXCPSharedIndex::acquire(docs + "/" + name), nullptr) << name;
    }
    // Once the file is good, the name is served.
    write("bad.xml", "<a>fixed</a>");
    auto handle = cache->get("bad.xml");
    ASSERT_TRUE(handle);
    EXPECT_EQ(root_text(handle->get()), "fixed");
}

TEST_F(DocumentCacheTest, APathPublishedByAnotherKindCountsAsAbsent) {
    struct OtherKind : QXCPSharedCacheEntry {};
    const std::string path = docs + "/a.xml";
    auto* other = new (QXCPSharedIndex::allocate(sizeof(OtherKind))) OtherKind();
    // The stamp equals the file's own time, so a copy the cache loads from that file carries an
    // equal stamp and publish refuses it.
    other->setStamp(static_cast<std::int32_t>(get_file_mtime(path)));
    ASSERT_EQ(QXCPSharedIndex::publish(path, other), 0);
    boost::intrusive_ptr<Cache<QXCPSharedCacheTraits>> cache(new Cache<QXCPSharedCacheTraits>(docs));
    EXPECT_FALSE(cache->get("a.xml"));  // its own copy is refused publication
    EXPECT_EQ(QXCPSharedIndex::acquire(path), other);
    // One reference from publish and one from the acquire just above; a third would be one the
    // cache had kept.
    EXPECT_EQ(other->refCount(), 2);  // the cache gave back what it took
}

TEST_F(DocumentCacheTest, AForkedProcessGetsTheSameDocumentAtTheSameAddress) {
    boost::intrusive_ptr<Cache<CacheCheckTraits>> cache(new Cache<CacheCheckTraits>(docs));
    auto handle = cache->get("a.xml");
    ASSERT_TRUE(handle);
    xmlDocPtr doc = handle->get();
    int rc = qxcp_test::run_in_child([&] {
        // A cache built in the child holds no handles yet, so the document has to come through the
        // shared index and not from state inherited in the fork.
        boost::intrusive_ptr<Cache<CacheCheckTraits>> own(new Cache<CacheCheckTraits>(docs));
        auto mine = own->get("a.xml");
        if (!mine || mine->get() != doc) return 2;
        // The count of 1 is the parent's load, copied by the fork; a parse in the child would make
        // it 2.
        return root_text(mine->get()) == "one" && CountingTraits::loads == 1 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
}

// A meeting point for two processes: each writes its byte before waiting for the other's, so
// neither blocks the other. The wait ends after 10 seconds with false, so a dead partner cannot
// hang the test.
bool signal_and_wait(int out, int in) {
    char c = 'x';
    if (::write(out, &c, 1) != 1) return false;
    struct pollfd p = {in, POLLIN, 0};
    return poll(&p, 1, 10000) == 1 && ::read(in, &c, 1) == 1;
}

TEST_F(DocumentCacheTest, TwoProcessesLoadingAtOnceEndWithOneEntry) {
    // toChild carries the parent's bytes and toParent the child's. The child's document pointer
    // goes through shared memory, because an ordinary variable written after the fork would not be
    // seen by the parent.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    // Both processes are inside the load before either publishes.
    xmlDocPtr* childDoc = static_cast<xmlDocPtr*>(shared_malloc(sizeof(xmlDocPtr)));
    *childDoc = nullptr;
    boost::intrusive_ptr<Cache<QXCPSharedCacheTraits>> cache(new Cache<QXCPSharedCacheTraits>(docs));
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so each process gets its own hook with the pipe ends swapped.
        CountingTraits::inside_load = [&] { signal_and_wait(toParent[1], toChild[0]); };
        auto mine = cache->get("a.xml");
        *childDoc = mine ? mine->get() : nullptr;
        char c = 'd';
        // Sent after the pointer is stored, so a parent that has read this byte can rely on the
        // stored value.
        ssize_t n = ::write(toParent[1], &c, 1);
        // Keep the reference until the parent has looked.
        struct pollfd p = {toChild[0], POLLIN, 0};
        poll(&p, 1, 10000);
        // Ends the child without running destructors or the rest of the test program, so the
        // fixture is torn down by the parent alone.
        _exit(n == 1 ? 0 : 1);
    }
    CountingTraits::inside_load = [&] { signal_and_wait(toChild[1], toParent[0]); };
    auto handle = cache->get("a.xml");
    CountingTraits::inside_load = nullptr;
    char c;
    struct pollfd p = {toParent[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    // The child's first byte, x, was taken by the parent's hook during the load, so this one is d
    // and the child has finished its get.
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    ASSERT_TRUE(handle);
    // This is the parent's own count; the child counted its load in its own copy.
    EXPECT_EQ(CountingTraits::loads, 1);
    EXPECT_EQ(*childDoc, handle->get());  // the loser uses the winner's document
    QXCPSharedCacheEntry* entry = QXCPSharedIndex::acquire(docs + "/a.xml");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(static_cast<Entry*>(entry)->document, handle->get());
    EXPECT_EQ(entry->refCount(), 3);  // parent, child and this look
    // Gives back the reference taken for this look.
    QXCPSharedIndex::release(docs + "/a.xml", entry, false);
    c = 'e';
    // Lets the child out of its final wait.
    EXPECT_EQ(::write(toChild[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
