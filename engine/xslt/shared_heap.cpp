/*
 * Attaches a process to a cache made of two parts: a System V segment with the header, and a file
 * of equally sized heaps mapped at fixed addresses. As each heap has the same address in every
 * process, pointers stored in the heaps and the header can be followed directly. openSharedCache
 * runs attach, then either initialise for the first process or refresh for a later one, under the
 * allocator lock. Heaps form a list in file order, and each process records in m_heaps those it
 * has mapped, catching up through refresh when an address or a link leads further.
 */
#include "shared_heap.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <libxml/hash.h>

#include "logger.h"
#include "shared_heap_allocator.h"
#include "shared_heap_locks.h"
#include "shared_heap_paths.h"

using namespace qxcp_shm;

namespace {

HeapInfo* heap_address(std::size_t offset) { return reinterpret_cast<HeapInfo*>(kHeapBase + offset); }

// Records in the heap hold addresses of this program's code (entries'
// virtual tables, libxslt callbacks): a process of another image, or the
// same program loaded at another address, must not use them.
std::uintptr_t image_identity() { return reinterpret_cast<std::uintptr_t>(&image_identity); }

}  // namespace

int map_heap(void* address, int fd, std::size_t offset) {
    if (!address) return -1;
    void* got = mmap(address, kHeapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, offset);
    if (got == MAP_FAILED) {
        QXCP_LOG_FAILED_CALL("mmap");
        if (errno == EEXIST) mainLog.error("shared heap address %p is already taken in this process", address);
        return -1;
    }
    if (got != address) {
        // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint.
        munmap(got, kHeapSize);
        errno = EEXIST;
        QXCP_LOG_FAILED_CALL("mmap");
        mainLog.error("shared heap address %p is already taken in this process", address);
        return -1;
    }
    return 0;
}

int create_shared_segment(key_t key) {
    for (;;) {
        // EINVAL here means that the existing segment is too small for SharedHeader.
        int id = shmget(key, sizeof(SharedHeader), IPC_CREAT | 0600);
        if (id >= 0) return id;
        if (errno != EINVAL) {
            QXCP_LOG_FAILED_CALL("shmget");
            return -1;
        }
        // A segment of another size is there: remove it and start again.
        id = shmget(key, 1, 0600);
        if (id < 0) {
            // Another process removed the segment between the two calls, so the next round can
            // create it.
            if (errno == ENOENT) continue;
            QXCP_LOG_FAILED_CALL("shmget");
            return -1;
        }
        if (shmctl(id, IPC_RMID, nullptr) != 0 && errno != EIDRM) {
            QXCP_LOG_FAILED_CALL("shmctl");
            return -1;
        }
    }
}

// Joins this chunk to the one that ends where it starts: 64 bytes before a chunk of 96 become one
// chunk of 160 at the earlier address. The caller must go on with the returned pointer; on a size
// mismatch that is this chunk, unmerged.
memory_block* memory_block::prepend(std::size_t size) {
    memory_block* before = reinterpret_cast<memory_block*>(reinterpret_cast<char*>(this) - size);
    if (!(before && size == before->size())) {
        mainLog.error("shared heap: chunk before %p does not have size %zu", static_cast<void*>(this), size);
        return this;
    }
    before->set_size(size + this->size());
    return before;
}

QXCPLocalCacheSP QXCPLocalCachePrototype::openSharedCache() {
    QXCPLocalCacheSP cache(new QXCPLocalCachePrototype());
    // Attaching is serialised, so that two processes never both find the
    // segment unattached and both initialise it.
    QXCPSharedLockGuard lock(&g_allocatorSection);
    if (!lock.held()) return QXCPLocalCacheSP();
    bool first = false;
    if (cache->attach(first) != 0) return QXCPLocalCacheSP();
    if (first) {
        if (cache->initialise() != 0) return QXCPLocalCacheSP();
    } else {
        // The header is readable before any heap is mapped, so a foreign image is turned away
        // without touching the heaps.
        if (cache->m_header->image != image_identity()) {
            mainLog.error("the shared cache %s was built by another program image", shared_cache_heap_path().c_str());
            return QXCPLocalCacheSP();
        }
        cache->refresh();
    }
    if (!cache->m_lastHeap) return QXCPLocalCacheSP();
    return cache;
}

int QXCPLocalCachePrototype::attach(bool& first) {
    const std::string path = shared_cache_heap_path();
    m_heapFile.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!m_heapFile.isValid()) {
        QXCP_LOG_FAILED_CALL("open");
        return -1;
    }
    // ftok needs an existing file, hence the open with O_CREAT before it.
    key_t key = ftok(path.c_str(), kSharedCacheProjectId);
    if (key == -1) {
        QXCP_LOG_FAILED_CALL("ftok");
        return -1;
    }
    m_segmentId = create_shared_segment(key);
    if (m_segmentId < 0) return -1;
    struct shmid_ds ds;
    if (shmctl(m_segmentId, IPC_STAT, &ds) != 0) {
        QXCP_LOG_FAILED_CALL("shmctl");
        return -1;
    }
    // Read before shmat, since this process's own attachment would make the count at least 1.
    first = ds.shm_nattch == 0;
    void* at = shmat(m_segmentId, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        QXCP_LOG_FAILED_CALL("shmat");
        return -1;
    }
    m_header = static_cast<SharedHeader*>(at);
    return 0;
}

int QXCPLocalCachePrototype::initialise() {
    SharedHeader* h = m_header;
    std::memset(h, 0, sizeof *h);
    // An empty list is a sentinel linked to itself, both for the large chunks and for each bin.
    h->large.next = h->large.prev = &h->large;
    h->rover = &h->large;
    for (std::size_t i = 0; i < kBinCount; ++i) h->bins[i][0] = h->bins[i][1] = bin_sentinel(i);
    h->image = image_identity();
    // Whatever the file held belongs to a cache nobody uses any more.
    if (ftruncate(m_heapFile.get(), 0) != 0) {
        QXCP_LOG_FAILED_CALL("ftruncate");
        return -1;
    }
    HeapInfo* heap = new_heap(0);
    if (!heap) return -1;
    record(heap);
    h->first_heap = heap;
    // The index is a libxml2 hash table in the heap itself.
    QXCPLocalCacheSP self(this);
    // libxml2's allocation hooks reach the heap through local_cache(), which would open a second
    // cache if this one were not installed for the moment. The hooks must therefore be in place
    // already, and they take the allocator lock again while openSharedCache holds it. The caller's
    // own reference keeps this object alive when `self` goes.
    QXCPLocalCacheSP previous = install_local_cache(self);
    bool wasShared = set_shared_allocation(true);
    h->index = xmlHashCreate(1);
    set_shared_allocation(wasShared);
    install_local_cache(previous);
    if (!h->index) {
        mainLog.error("failed to create the shared cache index");
        return -1;
    }
    return 0;
}

// Steps back from the bin's pair of links so that the `next` of the imagined chunk falls on
// bins[bin][0]. Only the links of such a chunk exist; its other fields would overlap neighbouring
// header data.
memory_block* QXCPLocalCachePrototype::bin_sentinel(std::size_t bin) {
    return reinterpret_cast<memory_block*>(reinterpret_cast<char*>(&m_header->bins[bin][0]) -
                                           offsetof(memory_block, next));
}

// Leaves the new heap unlinked and unrecorded: the caller does both.
HeapInfo* QXCPLocalCachePrototype::new_heap(std::size_t offset) {
    // The quotient is the heap's number, counted from 0: offset 2 * kHeapSize is the third heap,
    // and number kMaxHeaps is the first refused.
    if (offset / kHeapSize >= kMaxHeaps) {
        mainLog.error("the shared heap is full: %zu heaps", kMaxHeaps);
        return nullptr;
    }
    // The file has to grow before the heap is written, as touching a mapped page beyond the end of
    // the file raises SIGBUS.
    if (ftruncate(m_heapFile.get(), offset + kHeapSize) != 0) {
        QXCP_LOG_FAILED_CALL("ftruncate");
        return nullptr;
    }
    HeapInfo* heap = heap_address(offset);
    if (map_heap(heap, m_heapFile.get(), offset) != 0) return nullptr;
    heap->size = kHeapSize;
    heap->next = nullptr;
    heap->offset = offset;
    heap->base = heap;
    memory_block* top = reinterpret_cast<memory_block*>(reinterpret_cast<char*>(heap) + kFirstChunkOffset);
    top->prev_size_ = 0;
    // One free chunk covers all the space after the heap's own record. PREV_IN_USE marks that
    // there is no free chunk before it to merge with.
    top->size_flags_ = (kHeapSize - kFirstChunkOffset) | memory_block::FREE | memory_block::PREV_IN_USE;
    heap->top = top;
    return heap;
}

// Reads the size from the heap itself, so the heap must be mapped first. Heaps are recorded in
// file order, because refresh works out the next offset from m_lastHeap.
void QXCPLocalCachePrototype::record(HeapInfo* heap) {
    auto begin = reinterpret_cast<std::uintptr_t>(heap);
    m_heaps[Range{begin, begin + heap->size}] = heap;
    m_lastHeap = heap;
}

int QXCPLocalCachePrototype::refresh() {
    if (!m_header || !m_header->first_heap) return -1;
    HeapInfo* heap = m_lastHeap;
    if (!heap) {
        if (map_heap(m_header->first_heap, m_heapFile.get(), 0) != 0) return -1;
        record(m_header->first_heap);
        heap = m_lastHeap;
    }
    while (heap->next) {
        // Heaps lie end to end in the file: after one at offset 0, the next starts at kHeapSize.
        std::size_t offset = m_lastHeap->offset + m_lastHeap->size;
        if (map_heap(heap->next, m_heapFile.get(), offset) != 0) return -1;
        record(heap->next);
        heap = heap->next;
    }
    return 0;
}

HeapInfo* QXCPLocalCachePrototype::heapOf(const void* p) {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    // For a heap [100, 200), address 150 becomes [150, 151), which orders neither before nor after
    // it and so matches; 200 becomes [200, 201), which orders after it.
    auto it = m_heaps.find(Range{a, a + 1});
    if (it != m_heaps.end()) return it->second;
    if (!in_heap_range(p)) return nullptr;
    std::size_t before = m_heaps.size();
    refresh();
    // The count is compared instead of refresh's result, because refresh may have mapped some
    // heaps before it failed.
    if (m_heaps.size() == before) return nullptr;
    it = m_heaps.find(Range{a, a + 1});
    return it == m_heaps.end() ? nullptr : it->second;
}

QXCPLocalCachePrototype::~QXCPLocalCachePrototype() {
    for (const auto& heap : m_heaps) {
        if (munmap(heap.second, heap.first.end - heap.first.begin) != 0) QXCP_LOG_FAILED_CALL("munmap");
    }
    // Detaching comes before the count is read: 0 then means that no process is left, and the
    // segment is removed. The heap file stays, to be emptied by the next initialise.
    if (m_header && shmdt(m_header) != 0) QXCP_LOG_FAILED_CALL("shmdt");
    if (m_segmentId >= 0) {
        struct shmid_ds ds;
        if (shmctl(m_segmentId, IPC_STAT, &ds) != 0) {
            QXCP_LOG_FAILED_CALL("shmctl");
        } else if (ds.shm_nattch == 0 && shmctl(m_segmentId, IPC_RMID, nullptr) != 0) {
            QXCP_LOG_FAILED_CALL("shmctl");
        }
    }
}
