// The four System V semaphores that serialise the shared cache between
// processes: 0 the allocator, 1 the index, 2 the reference counts, 3 the
// compilation of level-2 stylesheets (see xsl_shared_imports.cpp). Taken in
// the order 3, 1, 2, 0 (each one optional); never the other way round.
//
// Every semaphore operation carries SEM_UNDO, so the kernel gives back a
// semaphore held by a process that dies, and every wait is bounded: a
// holder that keeps a semaphore beyond the time-out makes the waiting
// operation fail (logged) instead of hanging.
#pragma once

#include <sys/sem.h>

typedef struct sembuf CRITICAL_SECTION;

enum SharedLock { kAllocatorLock = 0, kIndexLock = 1, kCountLock = 2, kCompileLock = 3 };

extern CRITICAL_SECTION g_allocatorSection;
extern CRITICAL_SECTION g_indexSection;
extern CRITICAL_SECTION g_countSection;
extern CRITICAL_SECTION g_compileSection;

// Opens or creates the semaphore set keyed by the lock file. true on success
// (logged otherwise).
bool InitializeCriticalSection();
// Takes the semaphore; a thread that already holds it takes it again without
// waiting. false (logged) when the set is gone or the wait timed out.
bool EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
// Removes the semaphore set.
void UnInitializeCriticalSection();
// The id of the semaphore set, -1 when there is none.
int critical_section_set_id();

// Holds the allocator semaphore over a whole parse or compilation into the
// shared heap, or a whole free of a cached document, so that the
// allocations inside take it without a system call each (a compiled
// stylesheet is tens of thousands of blocks). While the thread waits for one
// of the other semaphores, which come before the allocator's in the order,
// it lets the allocator's go and takes it back once it holds the other; the
// allocations themselves never wait for another semaphore. Nothing is held
// when `take` is false (shared allocation is off: the process heap needs no
// semaphore) or the set does not exist.
class QXCPSharedAllocationBatch {
public:
    explicit QXCPSharedAllocationBatch(bool take);
    ~QXCPSharedAllocationBatch();
    QXCPSharedAllocationBatch(const QXCPSharedAllocationBatch&) = delete;
    QXCPSharedAllocationBatch& operator=(const QXCPSharedAllocationBatch&) = delete;

private:
    bool m_held;
};

// Holds one semaphore for a scope; `held()` tells whether it was taken.
class QXCPSharedLockGuard {
public:
    explicit QXCPSharedLockGuard(CRITICAL_SECTION* section) : m_section(section), m_held(EnterCriticalSection(section)) {}
    ~QXCPSharedLockGuard() {
        if (m_held) LeaveCriticalSection(m_section);
    }
    QXCPSharedLockGuard(const QXCPSharedLockGuard&) = delete;
    QXCPSharedLockGuard& operator=(const QXCPSharedLockGuard&) = delete;
    bool held() const { return m_held; }

private:
    CRITICAL_SECTION* m_section;
    bool m_held;
};
