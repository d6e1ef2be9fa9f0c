#include "shared_heap_locks.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/ipc.h>
#include <unistd.h>

#include "logger.h"
#include "qxl/handle.h"
#include "shared_heap_paths.h"

CRITICAL_SECTION g_allocatorSection = {0, 0, SEM_UNDO};
CRITICAL_SECTION g_indexSection = {1, 0, SEM_UNDO};
CRITICAL_SECTION g_countSection = {2, 0, SEM_UNDO};
CRITICAL_SECTION g_compileSection = {3, 0, SEM_UNDO};

namespace {

int g_semId = -1;
// Per thread, how often each semaphore is held: nested sections (an index
// update allocating key copies, the first attacher's set-up allocating the
// index) must not wait for themselves.
constexpr int kSemaphores = 4;
thread_local int t_depth[kSemaphores] = {0, 0, 0, 0};
// How many of this thread's holds of the allocator semaphore are batches.
thread_local int t_batches = 0;

// Long enough for any honest holder; a stuck one makes the operation fail.
constexpr time_t kWaitSeconds = 30;
// How long a process waits for the creator of the set to initialise it.
constexpr int kInitRounds = 1000;

union semun_arg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

bool set_ready(int id) {
    struct semid_ds ds;
    semun_arg arg;
    arg.buf = &ds;
    for (int round = 0; round < kInitRounds; ++round) {
        if (semctl(id, 0, IPC_STAT, arg) == 0 && ds.sem_otime != 0) return true;
        usleep(1000);
    }
    return false;
}

bool semaphore_op(CRITICAL_SECTION* section, short delta) {
    struct sembuf op = *section;
    op.sem_op = delta;
    const struct timespec limit = {kWaitSeconds, 0};
    for (;;) {
        if (semtimedop(g_semId, &op, 1, delta < 0 ? &limit : nullptr) == 0) return true;
        if (errno != EINTR) break;
    }
    QXCP_LOG_FAILED_CALL("semop");
    return false;
}

}  // namespace

int critical_section_set_id() { return g_semId; }

bool InitializeCriticalSection() {
    const std::string lockPath = shared_cache_lock_path();
    // The file only names the semaphores' key.
    if (!QXL::QXLHandle(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)).isValid()) {
        QXCP_LOG_FAILED_CALL("open");
        return false;
    }
    key_t key = ftok(lockPath.c_str(), kSharedCacheProjectId);
    if (key == -1) {
        QXCP_LOG_FAILED_CALL("ftok");
        return false;
    }
    int id = semget(key, kSemaphores, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
        unsigned short ones[kSemaphores] = {1, 1, 1, 1};
        semun_arg arg;
        arg.array = ones;
        if (semctl(id, 0, SETALL, arg) != 0) {
            QXCP_LOG_FAILED_CALL("semctl");
            return false;
        }
        g_semId = id;
        // One operation makes the set's last-operation time non-zero: the
        // sign for other processes that it is ready.
        if (!EnterCriticalSection(&g_allocatorSection)) return false;
        LeaveCriticalSection(&g_allocatorSection);
        return true;
    }
    if (errno != EEXIST) {
        mainLog.error("Failed to init semaphores for cache: %m");
        return false;
    }
    id = semget(key, kSemaphores, 0600);
    if (id < 0) {
        QXCP_LOG_FAILED_CALL("semget");
        return false;
    }
    if (!set_ready(id)) {
        QXCP_LOG_FAILED_CALL("semctl");
        return false;
    }
    g_semId = id;
    return true;
}

bool EnterCriticalSection(CRITICAL_SECTION* section) {
    if (!section || g_semId < 0) {
        mainLog.error("shared cache semaphores are not initialised");
        return false;
    }
    int& depth = t_depth[section->sem_num];
    if (depth > 0) {
        ++depth;
        return true;
    }
    // Waiting for an earlier semaphore while holding the allocator's only
    // for batches would break the order: it is given up meanwhile.
    int& allocator = t_depth[kAllocatorLock];
    const int batched = allocator;
    const bool yield = section->sem_num != kAllocatorLock && t_batches > 0 && batched == t_batches;
    if (yield) {
        allocator = 0;
        semaphore_op(&g_allocatorSection, 1);
    }
    const bool taken = semaphore_op(section, -1);
    if (taken) depth = 1;
    if (yield) {
        if (semaphore_op(&g_allocatorSection, -1)) {
            allocator = batched;
        } else {
            // The batches go on without it: each allocation takes it.
            t_batches = 0;
        }
    }
    return taken;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    if (!section || g_semId < 0) return;
    int& depth = t_depth[section->sem_num];
    if (depth > 1) {
        --depth;
        return;
    }
    depth = 0;
    semaphore_op(section, 1);
}

QXCPSharedAllocationBatch::QXCPSharedAllocationBatch(bool take)
    : m_held(take && g_semId >= 0 && EnterCriticalSection(&g_allocatorSection)) {
    if (m_held) ++t_batches;
}

QXCPSharedAllocationBatch::~QXCPSharedAllocationBatch() {
    // A batch whose semaphore was lost while it waited holds nothing.
    if (!m_held || t_batches == 0) return;
    --t_batches;
    LeaveCriticalSection(&g_allocatorSection);
}

void UnInitializeCriticalSection() {
    if (g_semId >= 0) {
        struct semid_ds ds;
        semun_arg arg;
        arg.buf = &ds;
        if (semctl(g_semId, 0, IPC_STAT, arg) == 0 && semctl(g_semId, 0, IPC_RMID) != 0) QXCP_LOG_FAILED_CALL("semctl");
    }
    g_semId = -1;
    for (int& d : t_depth) d = 0;
    t_batches = 0;
}
