// Where the shared cache lives: the heap file, whose path keys the header
// segment, and the lock file, whose path keys the semaphore set. Both under
// the run-time root.
#pragma once

#include <string>

std::string shared_cache_heap_path();  // ".../var/qxcp/ipc/QXCPCON_XsltCache.shm"
std::string shared_cache_lock_path();  // ".../var/qxcp/ipc/QXCPCON_XsltCache.mutex"

// The ftok project id of both keys. Not 0: with 0 a file whose inode and
// device bits happen to be zero would give IPC_PRIVATE, a new object for
// every caller.
constexpr int kSharedCacheProjectId = 'Q';
