#include "qxl/env_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

using QXL::QXLEID;
using QXL::QXLEnvCache;
using QXL::QXLEnvCoreBasic;

namespace {

QXLEID eid_of(const char* text) {
    QXLEID eid;
    EXPECT_EQ(eid.fromString(text), 0);
    return eid;
}

QXLEnvCoreBasic env(const char* eid, const char* parent, int status, int type, const std::string& name) {
    QXLEnvCoreBasic e;
    e.eid = eid_of(eid);
    e.parent = eid_of(parent);
    e.status = status;
    e.type = type;
    e.name = name;
    return e;
}

const char NODE[] = "00000000-0000-0000-0000-000000000001";
const char VE_A[] = "7f000000-0000-0000-0000-00000000000a";
const char VE_B[] = "30000000-0000-0000-0000-00000000000b";

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class EnvCacheFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxcp_envcache_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/qxagent.cache";
        records = {env(VE_A, NODE, 6, 2, "web"), env(NODE, "00000000-0000-0000-0000-000000000000", 6, 1, "node"),
                   env(VE_B, NODE, 3, 2, std::string(63, 'n'))};
    }
    void TearDown() override {
        QXL::finiEnvCache();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::vector<std::string> dirEntries() {
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        return names;
    }

    std::string dir, path;
    std::vector<QXLEnvCoreBasic> records;
};

TEST_F(EnvCacheFileTest, IteratesRecordsInEidOrderAndFindsByEid) {
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"qxagent.cache"});  // no temporary left
    EXPECT_FALSE(QXL::envCache());
    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    boost::intrusive_ptr<QXLEnvCache> cache = QXL::envCache();
    ASSERT_TRUE(cache);
    EXPECT_TRUE(cache->isAccessible());

    boost::intrusive_ptr<QXLEnvCache::EnvValuesList> list = cache->getEnvList();
    ASSERT_TRUE(list);
    std::vector<std::string> order;
    for (QXLEnvCache::EnvValuesList::const_iterator it = list->begin(); it != list->end(); ++it)
        order.push_back((*it)->eid.toString() + " " + it->name);
    EXPECT_EQ(order, (std::vector<std::string>{std::string(NODE) + " node", std::string(VE_B) + " " + std::string(63, 'n'),
                                               std::string(VE_A) + " web"}));

    QXLEnvCache::EnvValuesList::value_type a = list->getEnv(eid_of(VE_A));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->parent.toString(), NODE);
    EXPECT_EQ(a->status, 6);
    EXPECT_EQ(a->type, 2);
    EXPECT_EQ(list->find(eid_of(VE_B))->status, 3);
    EXPECT_FALSE(list->getEnv(eid_of("10000000-0000-0000-0000-000000000000")));
    EXPECT_TRUE(list->find(eid_of("ff000000-0000-0000-0000-000000000000")) == list->end());
}

TEST_F(EnvCacheFileTest, EmptyCacheHasEmptyList) {
    ASSERT_EQ(QXL::writeEnvCacheFile(path, {}), 0);
    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    boost::intrusive_ptr<QXLEnvCache::EnvValuesList> list = QXL::envCache()->getEnvList();
    EXPECT_TRUE(list->begin() == list->end());
    EXPECT_FALSE(list->getEnv(eid_of(NODE)));
}

TEST_F(EnvCacheFileTest, ListOutlivesDetachAndAccessibilityFollowsTheFile) {
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    boost::intrusive_ptr<QXLEnvCache> cache = QXL::envCache();
    boost::intrusive_ptr<QXLEnvCache::EnvValuesList> list = cache->getEnvList();
    cache.reset();
    QXL::finiEnvCache();
    EXPECT_FALSE(QXL::envCache());
    // The mapping is still there for the list's holder.
    EXPECT_EQ(list->getEnv(eid_of(VE_A))->name, "web");

    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    cache = QXL::envCache();
    ASSERT_EQ(QXL::writeEnvCacheFile(path, {env(VE_A, NODE, 1, 2, "renamed")}), 0);
    EXPECT_FALSE(cache->isAccessible());  // a new file replaced the mapped one
    EXPECT_EQ(cache->getEnvList()->getEnv(eid_of(VE_A))->name, "web");
    unlink(path.c_str());
    EXPECT_FALSE(cache->isAccessible());
}

TEST_F(EnvCacheFileTest, ShortOrCorruptFilesAreRefused) {
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    const std::string good = read_bytes(path);
    ASSERT_EQ(good.size(), 16u + 3 * 108u);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"short header", good.substr(0, 10)},
        {"truncated record", good.substr(0, good.size() - 1)},
        {"trailing byte", good + "x"},
    };
    std::string bad = good;
    bad[0] = 'X';
    cases.push_back({"magic", bad});
    bad = good;
    bad[4] = 1;  // the layout before transitions were kept
    cases.push_back({"version", bad});
    bad = good;
    bad[8] = 100;
    cases.push_back({"record size", bad});
    bad = good;
    bad[12] = 100;
    cases.push_back({"count", bad});
    bad = good;
    bad[16 + 44 + 63] = 'x';
    cases.push_back({"unterminated name", bad});
    bad = good;
    std::swap_ranges(bad.begin() + 16, bad.begin() + 16 + 108, bad.begin() + 16 + 108);
    cases.push_back({"unsorted", bad});

    // A valid cache stays attached through every refusal.
    std::string validPath = dir + "/valid.cache";
    ASSERT_EQ(QXL::writeEnvCacheFile(validPath, records), 0);
    ASSERT_EQ(QXL::initEnvCache(validPath, false), 0);
    QXLEnvCache* attached = QXL::envCache().get();

    for (const Case& c : cases) {
        write_bytes(path, c.bytes);
        errno = 0;
        EXPECT_NE(QXL::initEnvCache(path, false), 0) << c.what;
        EXPECT_EQ(errno, EBADMSG) << c.what;
        EXPECT_EQ(QXL::envCache().get(), attached) << c.what;
    }
    errno = 0;
    EXPECT_NE(QXL::initEnvCache(dir + "/missing", false), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(QXL::initEnvCache(dir, false), 0);  // a directory is no cache
    EXPECT_EQ(QXL::envCache().get(), attached);

    QXL::finiEnvCache();
    write_bytes(path, "");
    EXPECT_NE(QXL::initEnvCache(path, false), 0);
    EXPECT_FALSE(QXL::envCache());
}

TEST_F(EnvCacheFileTest, WriterRefusesBadRecordsAndKeepsTheOldFile) {
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    const std::string before = read_bytes(path);
    struct Case {
        const char* what;
        std::vector<QXLEnvCoreBasic> records;
    };
    const Case cases[] = {
        {"name too long", {env(VE_A, NODE, 1, 1, std::string(64, 'x'))}},
        {"name with NUL", {env(VE_A, NODE, 1, 1, std::string("a\0b", 3))}},
        {"duplicate EID", {env(VE_A, NODE, 1, 1, "x"), env(VE_A, NODE, 2, 2, "y")}},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(QXL::writeEnvCacheFile(path, c.records), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        EXPECT_EQ(read_bytes(path), before) << c.what;
    }
    EXPECT_EQ(QXL::writeEnvCacheFile(dir + "/no/such/dir.cache", records), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"qxagent.cache"});
}

}  // namespace
