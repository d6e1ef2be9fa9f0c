/*
 * Exercises attaching to, listing from and detaching from the environment cache, using real cache
 * files written below a temporary root. The fixture sets up the root and the QXCP_ROOT variable
 * once, and each test ends detached and with the cache file deleted, so the next one starts from
 * neither a mapping nor a file. The remapping test compares the pointers QXL::envCache() gives
 * before and after a call to tell a kept mapping from a new one.
 */
#include "env_cache.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logger.h"
#include "qxl/root_path.h"

namespace {

// Only EXPECT_EQ can be used here: the fatal ASSERT macros return without a value, which a
// function with a result does not allow.
QXL::QXLEnv env(const char* eid, const std::string& name) {
    QXL::QXLEID id;
    EXPECT_EQ(id.fromString(eid), 0);
    QXL::QXLEnv e(id, QXL::QXLEnvConfig(), QXL::QXLEnvStatus(6, 0));
    e.setName(name);
    return e;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Compares by membership, signal by signal, because sigset_t is opaque and two equal sets need not
// match byte for byte.
bool same_mask(const sigset_t& a, const sigset_t& b) {
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&a, s) != sigismember(&b, s)) return false;
    return true;
}

// The cache path is fixed on first use, so the whole suite runs under one
// temporary root set before any test touches it.
class EnvCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the generated name over the X characters, so the template must be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/qxcp_root_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        setenv("QXCP_ROOT", root.c_str(), 1);
        ASSERT_EQ(system(("mkdir -p '" + root + "/var/lib/qxagent'").c_str()), 0);
        cachePath = root + "/var/lib/qxagent/qxagent.cache";
    }
    static void TearDownTestSuite() {
        QXCPEnvCache::detach();
        ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
    }
    void TearDown() override {
        QXCPEnvCache::detach();
        unlink(cachePath.c_str());
    }

    static std::string root, cachePath;
};

std::string EnvCacheTest::root;
std::string EnvCacheTest::cachePath;

TEST_F(EnvCacheTest, NoListBeforeAttachAndSignalMaskKept) {
    sigset_t wanted, before, after;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGUSR1);
    sigaddset(&wanted, SIGHUP);
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &wanted, &before), 0);
    EXPECT_FALSE(QXCPEnvCache::getEnvList());
    // Restoring the old mask also hands back the one in force after getEnvList, which must still
    // be exactly SIGUSR1 and SIGHUP.
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &before, &after), 0);
    EXPECT_TRUE(same_mask(after, wanted));
}

TEST_F(EnvCacheTest, AttachFailureIsLoggedAndLeavesNothingAttached) {
    std::string logPath = root + "/main.log";
    int savedFlags = mainLog.flags();
    // The flags come before open, which creates a file only when TO_FILE is set. Without HEADER
    // the lines hold just the message.
    mainLog.setFlags(QXCPLogger::TO_FILE);
    ASSERT_EQ(mainLog.open(logPath), 0);
    int result = QXCPEnvCache::attach();
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the next attach reads it. The first attach met no file, this one meets a file of the
    // wrong format.
    std::ofstream(cachePath) << "not a cache";
    int corrupt = QXCPEnvCache::attach();
    mainLog.close();
    mainLog.setFlags(savedFlags);

    EXPECT_NE(result, 0);
    EXPECT_NE(corrupt, 0);
    EXPECT_FALSE(QXCPEnvCache::getEnvList());
    std::string text = read_file(logPath);
    // The search stops before the line number, so edits to env_cache.cpp do not break it.
    EXPECT_NE(text.find("static int QXCPEnvCache::attach() at env_cache.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(" : initEnvCache error is No such file or directory.\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" : initEnvCache error is Bad message.\n"), std::string::npos) << text;
    unlink(logPath.c_str());
}

TEST_F(EnvCacheTest, AttachKeepsAnAccessibleCacheAndRemapsAfterDetachOrNewFile) {
    ASSERT_EQ(QXL::writeEnvCacheFile(cachePath, {env("00000000-0000-0000-0000-000000000001", "node")}), 0);
    ASSERT_EQ(QXCPEnvCache::attach(), 0);
    // Holding this reference keeps the first cache object alive, so a later mapping cannot reuse
    // its address and pass for the same one.
    boost::intrusive_ptr<QXL::QXLEnvCache> first = QXL::envCache();
    ASSERT_TRUE(first);

    ASSERT_EQ(QXCPEnvCache::attach(), 0);
    EXPECT_EQ(QXL::envCache(), first);  // the second attach did nothing

    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXCPEnvCache::getEnvList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->begin() != list->end());
    EXPECT_EQ((*list->begin())->getName(), "node");

    EXPECT_EQ(QXCPEnvCache::detach(), 0);
    EXPECT_FALSE(QXCPEnvCache::getEnvList());
    EXPECT_EQ((*list->begin())->getName(), "node");  // a held list stays readable
    ASSERT_EQ(QXCPEnvCache::attach(), 0);
    EXPECT_TRUE(QXL::envCache());
    EXPECT_NE(QXL::envCache(), first);  // a fresh mapping

    // The agent recreated its file (it does when an environment changes):
    // the next list maps the new one, and a list held from the old file
    // stays readable.
    boost::intrusive_ptr<QXL::QXLEnvCache> second = QXL::envCache();
    // Taken again from the second mapping while the file still holds "node", so it is the old list
    // when the file is replaced next.
    list = QXCPEnvCache::getEnvList();
    ASSERT_EQ(QXL::writeEnvCacheFile(cachePath, {env("00000000-0000-0000-0000-000000000002", "other"),
                                                 env("00000000-0000-0000-0000-000000000003", "third")}),
              0);
    std::vector<std::string> names;
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> fresh = QXCPEnvCache::getEnvList();
    for (auto it = fresh->begin(); it != fresh->end(); ++it) names.push_back((*it)->getName());
    // No attach or detach stands between the rewrite and this list: getEnvList itself notices the
    // new file. The names come in the order they were written.
    EXPECT_EQ(names, (std::vector<std::string>{"other", "third"}));
    EXPECT_NE(QXL::envCache(), second);
    EXPECT_EQ((*list->begin())->getName(), "node");
    // An attach then finds the current file mapped already.
    boost::intrusive_ptr<QXL::QXLEnvCache> third = QXL::envCache();
    ASSERT_EQ(QXCPEnvCache::attach(), 0);
    EXPECT_EQ(QXL::envCache(), third);
}

}  // namespace
