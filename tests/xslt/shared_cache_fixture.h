// A test's own shared cache: a temporary QXCP_ROOT with the IPC directory,
// the cache set up in SetUp and released in TearDown, which then checks that
// no segment, semaphore set or cache file is left behind.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shared_heap_allocator.h"
#include "shared_heap_paths.h"
#include "support/test_support.h"

namespace qxcp_test {

inline void make_ipc_dir(const TempDir& dir) {
    ::mkdir((dir.path() + "/var").c_str(), 0700);
    ::mkdir((dir.path() + "/var/qxcp").c_str(), 0700);
    ::mkdir((dir.path() + "/var/qxcp/ipc").c_str(), 0700);
}

// True when neither the header segment nor the semaphore set of the current
// root's cache files exists any more (nor the files that key them).
inline bool no_ipc_left(key_t shmKey, key_t semKey) {
    bool shmGone = shmget(shmKey, 0, 0) < 0 && errno == ENOENT;
    bool semGone = semget(semKey, 0, 0) < 0 && errno == ENOENT;
    bool filesGone = access(shared_cache_heap_path().c_str(), F_OK) != 0 &&
                     access(shared_cache_lock_path().c_str(), F_OK) != 0;
    return shmGone && semGone && filesGone;
}

class SharedCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QXCP_ROOT", dir.path().c_str(), 1);
        make_ipc_dir(dir);
        mainLog.level(10);
        log.reset(new MainLogCapture(dir));
        ASSERT_EQ(InitializeXDocCache(), 1) << log->text();
        m_shmKey = ftok(shared_cache_heap_path().c_str(), kSharedCacheProjectId);
        m_semKey = ftok(shared_cache_lock_path().c_str(), kSharedCacheProjectId);
    }
    void TearDown() override {
        UnInitializeXDocCache();
        EXPECT_TRUE(no_ipc_left(m_shmKey, m_semKey)) << "IPC objects left behind";
        log.reset();
        unsetenv("QXCP_ROOT");
    }
    qxcp_shm::SharedHeader* header() { return local_cache()->header(); }

    TempDir dir;
    std::unique_ptr<MainLogCapture> log;
    key_t m_shmKey = -1;
    key_t m_semKey = -1;
};

// Runs `body` in a forked child and answers its exit status (the child's
// own result, 0 for success); the child never returns into the test.
template <class Body>
int run_in_child(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qxcp_test
