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

// The ids of the header segment and of the semaphore set that the current
// root's cache files key; -1 for one that does not exist.
struct IpcIds {
    int shm = -1;
    int sem = -1;
};
inline IpcIds current_ipc_ids() {
    IpcIds ids;
    ids.shm = shmget(ftok(shared_cache_heap_path().c_str(), kSharedCacheProjectId), 0, 0);
    ids.sem = semget(ftok(shared_cache_lock_path().c_str(), kSharedCacheProjectId), 0, 0);
    return ids;
}

// True when neither that header segment nor that semaphore set exists any
// more, nor the files that keyed them. Checked by id, not by key: once the
// files are gone another test's new file may take the same inode, so the
// same key, and its own cache.
inline bool no_ipc_left(const IpcIds& ids) {
    struct shmid_ds shm;
    bool shmGone = shmctl(ids.shm, IPC_STAT, &shm) < 0 && (errno == EINVAL || errno == EIDRM);
    bool semGone = semctl(ids.sem, 0, GETVAL) < 0 && (errno == EINVAL || errno == EIDRM);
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
        const IpcIds ids = current_ipc_ids();
        ASSERT_GE(ids.shm, 0);
        ASSERT_GE(ids.sem, 0);
    }
    void TearDown() override {
        const IpcIds ids = current_ipc_ids();
        UnInitializeXDocCache();
        EXPECT_TRUE(no_ipc_left(ids)) << "IPC objects left behind";
        log.reset();
        unsetenv("QXCP_ROOT");
    }
    qxcp_shm::SharedHeader* header() { return local_cache()->header(); }

    TempDir dir;
    std::unique_ptr<MainLogCapture> log;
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
