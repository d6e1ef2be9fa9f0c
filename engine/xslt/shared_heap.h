// QXCPLocalCachePrototype: one process's handle on the shared cache. It
// attaches the header segment, maps the heaps of the heap file at their
// fixed addresses, follows heaps that other processes added, and runs the
// allocator over them (callers hold the allocator semaphore).
#pragma once

#include <cstddef>
#include <sys/types.h>
#include <map>

#include <boost/intrusive_ptr.hpp>

#include "qxl/handle.h"
#include "sdk/ref_counter.h"
#include "shared_heap_layout.h"

class QXCPLocalCachePrototype;
typedef boost::intrusive_ptr<QXCPLocalCachePrototype> QXCPLocalCacheSP;

class QXCPLocalCachePrototype : public QXL::QXLRefCounter {
public:
    // Opens (and, for the first process to attach, initialises) the shared
    // cache. Empty on failure (logged). Takes the allocator semaphore, which
    // must exist.
    static QXCPLocalCacheSP openSharedCache();

    ~QXCPLocalCachePrototype() override;

    qxcp_shm::SharedHeader* header() const { return m_header; }
    qxcp_shm::HeapInfo* lastHeap() const { return m_lastHeap; }

    // The allocator; the caller holds the allocator semaphore.
    void* allocate(std::size_t n);
    void free(void* p);
    void* reallocate(void* p, std::size_t n);
    // The heap that holds the address, null when none.
    qxcp_shm::HeapInfo* heapOf(const void* p);
    // Maps the heaps that other processes added. 0, or -1 (logged).
    int refresh();

    // The header's index, null when there is none.
    void* index() const { return m_header ? m_header->index : nullptr; }

private:
    QXCPLocalCachePrototype() = default;
    struct Range {
        std::uintptr_t begin, end;
        // Ranges never overlap; a one-byte range finds the heap holding it.
        bool operator<(const Range& o) const { return end <= o.begin; }
    };
    int attach(bool& first);
    int initialise();
    void record(qxcp_shm::HeapInfo* heap);
    qxcp_shm::HeapInfo* new_heap(std::size_t offset);

    qxcp_shm::memory_block* take_free(std::size_t s);
    void insert_free(qxcp_shm::memory_block* c, bool moveRover);
    void unlink_free(qxcp_shm::memory_block* c);
    qxcp_shm::memory_block* cut_top(qxcp_shm::HeapInfo* heap, std::size_t s);
    qxcp_shm::memory_block* bin_sentinel(std::size_t bin);

    qxcp_shm::HeapInfo* m_lastHeap = nullptr;
    std::map<Range, qxcp_shm::HeapInfo*> m_heaps;
    qxcp_shm::SharedHeader* m_header = nullptr;
    QXL::QXLHandle m_heapFile;
    int m_segmentId = -1;
};

// Maps one heap of the file at its fixed address, never over an existing
// mapping. 0, or -1 (logged).
int map_heap(void* address, int fd, std::size_t offset);
// The header segment under the key, created when missing and made anew when
// one of another size is there. Its id, or -1 (logged).
int create_shared_segment(key_t key);
