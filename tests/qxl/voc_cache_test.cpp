// The vocabulary cache file: vocabularies stored by one process are found
// again under the key of their name and declared version by any process,
// writers in several processes lose nothing, and a damaged file is refused
// without being read past its end or overwritten.
#include "qxl/voc_cache.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/root_path.h"
#include "sdk/auto_destroy.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// These ids are fixed at compile time; storedValue walks a stored message with them, while insert
// below seeks by path text.
constexpr int kVocabulary = QXL::elementId("vocabulary");
constexpr int kName = QXL::elementId("name");
constexpr int kItem = QXL::elementId("item");
constexpr int kData = QXL::elementId("data");

using QXL::QXLVocID;
using QXL::QXLVocKey;

// Puts the version item first and the state item second, an order storedValue relies on to reach
// the value. The texts are pasted in unescaped, so they must hold no markup characters.
std::string vocabularyXml(const std::string& name, const std::string& version, const std::string& value = "running") {
    return "<packet><vocabulary><name>" + name +
           "</name><item><id>vocversion</id><category>vocabulary</category><data>" + version +
           "</data></item><item><id>6</id><category>state</category><data>" + value +
           "</data></item></vocabulary></packet>";
}

// Hands a new message to the caller, who must destroy it. A failed parse is only recorded, since
// gtest's ASSERT macros need a void function, so the message comes back even then.
QXL::QXLMessage* parse(const std::string& xml) {
    QXL::QXLMessage* m = new QXL::QXLBinary;
    std::string text = xml;
    EXPECT_EQ(0, m->parse(&text[0])) << xml;
    return m;
}

// Suits only ids that must yield a key: a refusal is recorded as a test failure. The nameless id
// below therefore calls generateID directly.
QXLVocKey keyOf(const std::string& name, const std::string& version) {
    QXLVocKey key;
    EXPECT_EQ(0, QXL::QXLVocBasic::generateID(key, QXLVocID(name.c_str(), version)));
    return key;
}

// Inserts a vocabulary whose iterator stands on its vocabulary element.
int insert(QXL::QXLVocCache& cache, const std::string& name, const std::string& version,
           const std::string& value = "running") {
    // Declared before the iterator, so it is destroyed after it and the iterator never outlives
    // its message.
    QXL::auto_destroy<QXL::QXLMessage> m(parse(vocabularyXml(name, version, value)));
    std::unique_ptr<const QXL::QXLMessageIterator> at(m->newIterator());
    EXPECT_EQ(0, at->seek(std::string("/vocabulary")));
    // Passes the name alone; the version half of the key has to come from the vocversion item in
    // the message. Callers that check errno read it after the iterator and the message have been
    // destroyed.
    return cache.insert(QXLVocID::Text(name), at.get());
}

// The value of the state parameter of a stored vocabulary; "<none>" when
// the key has no entry.
std::string storedValue(const QXL::QXLVocCache& cache, const std::string& name, const std::string& version) {
    // Asks for the list afresh on each call, so that entries written through another instance or
    // process can show up. The local also holds the list while entry, a raw pointer obtained from
    // it, is in use.
    QXL::QXLVocListSP list = cache.getList();
    if (!list) return "<no list>";
    const QXL::QXLVocBasic* entry = list->get(keyOf(name, version));
    if (!entry) return "<none>";
    QXL::auto_destroy<QXL::QXLMessage> voc(entry->getVoc());
    if (!voc.get()) return "<no message>";
    std::unique_ptr<const QXL::QXLMessageIterator> it(voc->newIterator());
    std::string stored, value;
    // Stops at the first step that fails. The first item is the version, so one step to the next
    // sibling reaches the state item, whose data is the value, "running" by default.
    if (it->seek(kVocabulary) != 0 || it->getValue(stored, kName) != 0 || it->firstChild(kItem) != 0 ||
        it->nextSibling(kItem) != 0 || it->getValue(value, kData) != 0)
        return "<unreadable>";
    // Comparing the name as well catches a key that leads to some other vocabulary's entry.
    return stored == name ? value : "<wrong name " + stored + ">";
}

class VocCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        ASSERT_EQ(0, setenv("QXCP_ROOT", dir.path().c_str(), 1));
        // mkdir makes one level at a time, so each parent comes before its child.
        for (const char* d : {"/var", "/var/qxcp", "/var/qxcp/ipc"})
            ASSERT_EQ(0, mkdir((dir.path() + d).c_str(), 0700));
        path = QXL::rootPath("/var/qxcp/ipc/qxcp.voc.cache");
    }
    // Runs before the fixture's members are destroyed, so the variable is gone before the
    // directory object is.
    void TearDown() override { unsetenv("QXCP_ROOT"); }

    // Built anew for each test, so no test sees a cache file left by another.
    qxcp_test::TempDir dir;
    std::string path;
};

TEST_F(VocCacheTest, AVocabularyIsFoundUnderItsNameAndDeclaredVersion) {
    QXL::QXLVocCacheSP cache = QXL::QXLVocCache::createInstance(path);
    ASSERT_TRUE(cache) << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The mask drops the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_TRUE(cache->getList());
    EXPECT_EQ(0u, cache->getList()->size());

    ASSERT_EQ(0, insert(*cache, "States", "1.0"));
    ASSERT_EQ(0, insert(*cache, "States", "2.0", "stopped"));
    EXPECT_EQ("running", storedValue(*cache, "States", "1.0"));
    EXPECT_EQ("stopped", storedValue(*cache, "States", "2.0"));
    // Misses on each half of the key: a known name with an unknown version, then an unknown name
    // with a known version.
    EXPECT_EQ("<none>", storedValue(*cache, "States", "3.0"));
    EXPECT_EQ("<none>", storedValue(*cache, "Roles", "1.0"));

    // A node vocabulary map: stored from its message's root under the
    // node's name, found under that name and its version.
    const std::string node = "0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b";
    // From here one instance writes and the first one reads, so cache has to notice changes it did
    // not make itself.
    QXL::QXLVocCacheSP other = QXL::QXLVocCache::createInstance(path);
    ASSERT_TRUE(other);
    QXL::auto_destroy<QXL::QXLMessage> map(parse(vocabularyXml(node, "4.0.0-1", "map")));
    std::unique_ptr<const QXL::QXLMessageIterator> root(map->newIterator());
    ASSERT_EQ(0, root->seekRoot());
    ASSERT_EQ(0, other->insert(QXLVocID::Text(node), root.get()));
    EXPECT_EQ("map", storedValue(*cache, node, "4.0.0-1"));

    // The same key again replaces its entry; the file stays 0600.
    ASSERT_EQ(0, insert(*other, "States", "1.0", "replaced"));
    EXPECT_EQ("replaced", storedValue(*cache, "States", "1.0"));
    // Two versions of "States" and the node map make three; the replacement adds none.
    EXPECT_EQ(3u, cache->getList()->size());
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A removed file is made afresh by the next insert.
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, insert(*cache, "Roles", "1.0"));
    // Only "Roles" is there: the three earlier entries went with the file and are not written back
    // from memory.
    EXPECT_EQ(1u, cache->getList()->size());
}

TEST_F(VocCacheTest, WhatIsNoVocabularyIsNotStored) {
    QXL::QXLVocCacheSP cache = QXL::QXLVocCache::createInstance(path);
    ASSERT_TRUE(cache);
    // Has an item, but none with the id vocversion, so no version can be taken from it.
    const std::string noVersion = "<packet><vocabulary><name>X</name><item><id>a</id><category>c</category>"
                                  "<data>d</data></item></vocabulary></packet>";
    const std::string notAVocabulary = "<packet><other><name>X</name></other></packet>";
    for (const std::string& xml : {noVersion, notAVocabulary}) {
        QXL::auto_destroy<QXL::QXLMessage> m(parse(xml));
        std::unique_ptr<const QXL::QXLMessageIterator> at(m->newIterator());
        // Cleared so that EINVAL can only come from the insert that follows.
        errno = 0;
        EXPECT_EQ(-1, cache->insert(QXLVocID::Text("X"), at.get())) << xml;
        EXPECT_EQ(EINVAL, errno);
    }
    // A well-formed vocabulary, so the empty name and the null iterator are the only grounds for
    // refusal in the two calls below.
    QXL::auto_destroy<QXL::QXLMessage> good(parse(vocabularyXml("X", "1")));
    std::unique_ptr<const QXL::QXLMessageIterator> at(good->newIterator());
    EXPECT_EQ(-1, cache->insert(QXLVocID::Text(""), at.get()));
    EXPECT_EQ(-1, cache->insert(QXLVocID::Text("X"), nullptr));
    EXPECT_EQ(0u, cache->getList()->size());
}

TEST(VocIdTest, KeysAndOrderFollowNameAndVersion) {
    QXLVocKey a1 = keyOf("a", "1"), a2 = keyOf("a", "2"), b1 = keyOf("b", "1");
    EXPECT_TRUE(a1 == keyOf("a", "1"));
    EXPECT_TRUE(a1 != a2);
    EXPECT_TRUE(a1 != b1);
    // The separator keeps "ab"+"c" apart from "a"+"bc".
    EXPECT_TRUE(keyOf("ab", "c") != keyOf("a", "bc"));
    EXPECT_TRUE(a1 != QXLVocKey());
    QXLVocKey unnamed;
    EXPECT_EQ(-1, QXL::QXLVocBasic::generateID(unnamed, QXLVocID(nullptr, "1")));

    // The name decides first: version "2" of "a" still comes before version "1" of "b".
    EXPECT_TRUE(QXLVocID("a", "2") < QXLVocID("b", "1"));
    EXPECT_TRUE(QXLVocID("a", "1") < QXLVocID("a", "2"));
    EXPECT_FALSE(QXLVocID("a", "2") < QXLVocID("a", "1"));
    // A null name sorts before an empty one, even though its version "9" is the greater.
    EXPECT_TRUE(QXLVocID(nullptr, "9") < QXLVocID("", "0"));
    // An id is not less than itself, as ordered containers require of their comparison.
    EXPECT_FALSE(QXLVocID("a", "1") < QXLVocID("a", "1"));
}

// Waits for a child for at most ten seconds; its exit status, or -1.
int reap(pid_t pid) {
    // 1000 rounds of 10 ms make the ten seconds. With WNOHANG, waitpid returns 0 while the child
    // still runs, and poll without descriptors merely sleeps.
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        // 100 stands for a child ended by a signal, apart from the statuses 2, 3 and 4 that the
        // children below exit with.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        poll(nullptr, 0, 10);
    }
    // The blocking wait after the kill collects the child, so no zombie is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(VocCacheTest, TwoProcessesInsertingAtOnceLoseNothing) {
    const int perProcess = 25;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        // Failures that gtest records in a child stay in that child, so its exit status tells the
        // parent: 2 for no instance, 3 for a failed insert, 4 for an entry not read back.
        if (children[c] == 0) {
            // Each process has an instance of its own, as each operator does.
            QXL::QXLVocCacheSP cache = QXL::QXLVocCache::createInstance(path);
            if (!cache) _exit(2);
            for (int i = 0; i < perProcess; ++i) {
                // The child's number keeps the names apart, as in "voc0-3" and "voc1-3", so no
                // insert replaces another and a missing entry means a lost write.
                std::string name = "voc" + std::to_string(c) + "-" + std::to_string(i);
                if (insert(*cache, name, "1.0", name) != 0) _exit(3);
                if (storedValue(*cache, name, "1.0") != name) _exit(4);
            }
            // Leaves without running destructors, so the child neither tears down the fixture it
            // shares by copy nor goes on to fork in the next round.
            _exit(0);
        }
    }
    // Both children are started before either is waited for, which lets their inserts overlap.
    EXPECT_EQ(0, reap(children[0]));
    EXPECT_EQ(0, reap(children[1]));
    QXL::QXLVocCacheSP cache = QXL::QXLVocCache::createInstance(path);
    ASSERT_TRUE(cache);
    EXPECT_EQ(2u * perProcess, cache->getList()->size());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < perProcess; ++i) {
            std::string name = "voc" + std::to_string(c) + "-" + std::to_string(i);
            EXPECT_EQ(name, storedValue(*cache, name, "1.0"));
        }
}

TEST_F(VocCacheTest, ADamagedFileIsRefusedAndKept) {
    std::string whole;
    {
        QXL::QXLVocCacheSP cache = QXL::QXLVocCache::createInstance(path);
        ASSERT_TRUE(cache);
        ASSERT_EQ(0, insert(*cache, "States", "1.0"));
        ASSERT_EQ(0, insert(*cache, "Roles", "2.0"));
        whole = qxcp_test::read_file(path);
    }
    // Keeps the cuts below inside the file, at 7 and 12 bytes and at 9 bytes before the end.
    ASSERT_GT(whole.size(), 40u);
    std::string flipped = whole;
    // Changes a single bit and leaves the length alone, so a check of the size cannot reveal it.
    flipped[whole.size() / 2] ^= 0x20;
    std::string badMagic = whole;
    badMagic[0] = 'X';
    // An empty file counts as damaged, unlike a missing one, which createInstance makes. The
    // others are too short, one byte too long, or altered in their content.
    const std::string damaged[] = {
        "",
        whole.substr(0, 7),
        whole.substr(0, 12),
        whole.substr(0, whole.size() / 2),
        whole.substr(0, whole.size() - 1),
        whole + "x",
        flipped,
        badMagic,
        "<packet><vocabulary/></packet>",
    };
    for (const std::string& bytes : damaged) {
        qxcp_test::write_file(path, bytes);
        // Without this, the EBADMSG of the round before could pass for this one's.
        errno = 0;
        EXPECT_FALSE(QXL::QXLVocCache::createInstance(path)) << bytes.size();
        EXPECT_EQ(EBADMSG, errno) << bytes.size();
    }

    // An instance made before the damage refuses it as well, and its
    // writes leave the damaged file as it was.
    qxcp_test::write_file(path, whole);
    QXL::QXLVocCacheSP cache = QXL::QXLVocCache::createInstance(path);
    ASSERT_TRUE(cache);
    // Cut while the instance is alive, so what it read earlier must not hide the damage.
    qxcp_test::write_file(path, whole.substr(0, whole.size() - 9));
    EXPECT_FALSE(cache->getList());
    EXPECT_EQ(EBADMSG, errno);
    EXPECT_EQ(-1, insert(*cache, "Other", "1"));
    EXPECT_EQ(EBADMSG, errno);
    EXPECT_EQ(whole.substr(0, whole.size() - 9), qxcp_test::read_file(path));
}

}  // namespace
