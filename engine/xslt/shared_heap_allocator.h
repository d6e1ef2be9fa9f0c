// The process's side of the shared heap: its handle on the shared cache, the
// shared-allocation switch, and the libxml2 allocation functions that send
// libxml2's allocations into the shared heap while the switch is on.
//
// A block is freed or reallocated where it lives: a block in the shared heap
// by the shared allocator, any other by the system's, whatever the switch
// says at that moment. The switch decides only where new blocks go.
#pragma once

#include <cstddef>

#include "shared_heap.h"

// Process set-up: the semaphores, then (first call after start or after
// UnInitializeXDocCache) libxml2's functions replaced and the shared cache
// opened; the switch ends off. 1 ok, 0 failed (logged).
int InitializeXDocCache();
// Drops the handle, then removes the header segment, the semaphore set and
// both cache files, and gives libxml2 its own functions back. Run by the
// daemon once its other processes have ended: nothing of the cache is left
// in the system afterwards.
void UnInitializeXDocCache();

// The process's handle, opened on first use; empty when the cache cannot be
// opened.
QXCPLocalCacheSP local_cache();
// Replaces the process's handle; answers the previous one.
QXCPLocalCacheSP install_local_cache(QXCPLocalCacheSP cache);

// Sets the switch; answers its previous value.
bool set_shared_allocation(bool on);
bool shared_allocation();

// Turns the switch on for a scope and restores it afterwards.
class QXCPSharedAllocationScope {
public:
    QXCPSharedAllocationScope() : m_previous(set_shared_allocation(true)) {}
    ~QXCPSharedAllocationScope() { set_shared_allocation(m_previous); }
    QXCPSharedAllocationScope(const QXCPSharedAllocationScope&) = delete;
    QXCPSharedAllocationScope& operator=(const QXCPSharedAllocationScope&) = delete;

private:
    bool m_previous;
};

// The shared heap's allocator under the allocator semaphore, whatever the
// switch: null when there is no cache, no room or n is 0.
void* shared_malloc(std::size_t n);
void shared_free(void* p);
