// The records of the shared heap as they lie in memory: the header segment
// (System V shared memory), the heap header at the base of every 32 MiB heap,
// and the chunks. Every process maps heap k of the heap file at
// kHeapBase + k * kHeapSize, so the pointers stored here are valid in all of
// them.
//
// Layout for x86_64: 8-byte words, chunk sizes multiples of 16, user data
// 16-byte aligned (a chunk starts at a multiple of 16 and its user data 16
// bytes later).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxcp_shm {

// Far above the executable, its brk heap and the shared libraries, below the
// sanitizers' allocator space (0x600000000000) and above ASan's shadow memory
// (which ends at 0x10007fff7fff).
constexpr std::uintptr_t kHeapBase = 0x200000000000ULL;
constexpr std::size_t kHeapSize = 0x2000000;  // 32 MiB
constexpr std::size_t kMaxHeaps = 256;        // 8 GiB of address space
constexpr std::size_t kChunkAlign = 16;
constexpr std::size_t kMinChunk = 32;  // prev-size, size, next, prev
constexpr std::size_t kChunkOverhead = 8;  // the size word; prev-size is the previous chunk's
constexpr std::size_t kBinCount = 32;      // bins 0..30 in use, 31 never
constexpr std::size_t kSmallMax = kMinChunk + 16 * (kBinCount - 2);  // 512

// One chunk. While free, `next` and `prev` link it into its free list; while
// allocated, the user data starts at `next` and may run into the following
// chunk's prev-size word.
struct memory_block {
    static constexpr std::size_t FREE = 1;
    static constexpr std::size_t PREV_IN_USE = 2;
    static constexpr std::size_t FLAGS = 15;

    std::size_t prev_size_;  // size of the previous chunk while it is free; 0: no previous chunk
    std::size_t size_flags_;
    memory_block* next;
    memory_block* prev;

    std::size_t size() const { return size_flags_ & ~FLAGS; }
    bool is_free() const { return size_flags_ & FREE; }
    bool prev_in_use() const { return size_flags_ & PREV_IN_USE; }
    void set_size(std::size_t s) { size_flags_ = s | (size_flags_ & FLAGS); }
    void set_flag(std::size_t flag, bool on) { size_flags_ = on ? (size_flags_ | flag) : (size_flags_ & ~flag); }
    void* user() { return &next; }
    static memory_block* from_user(void* p) {
        return reinterpret_cast<memory_block*>(static_cast<char*>(p) - offsetof(memory_block, next));
    }
    memory_block* following() { return reinterpret_cast<memory_block*>(reinterpret_cast<char*>(this) + size()); }
    memory_block* preceding() { return reinterpret_cast<memory_block*>(reinterpret_cast<char*>(this) - prev_size_); }
    std::size_t usable() const { return size() - kChunkOverhead; }
    // Takes in the free chunk of `size` bytes that lies just before this one;
    // the merged chunk starts there and is answered.
    memory_block* prepend(std::size_t size);
};

// The heap header at the base of each heap; the first chunk follows it.
struct HeapInfo {
    std::uint64_t unused;  // not written
    std::size_t size;      // kHeapSize
    std::size_t offset;    // file offset of this heap
    memory_block* top;     // the unallocated tail
    HeapInfo* base;        // this header's own address
    HeapInfo* next;        // the next heap; null for the last
};
constexpr std::size_t kFirstChunkOffset = sizeof(HeapInfo);  // 48

// The header segment. An empty small bin points to its own sentinel, the
// chunk whose `next` and `prev` are the bin's pair (16 bytes before it).
struct SharedHeader {
    void* index;                          // the libxml2 hash table; null until made
    memory_block large;                   // sentinel of the large free list (size 0)
    memory_block* rover;                  // where the next first-fit search starts
    std::size_t bin0_words[2];            // small bin 0's sentinel prev-size and size
    memory_block* bins[kBinCount][2];     // first (next), last (prev)
    std::uint64_t bitmap;                 // bit i set exactly when bin i is non-empty
    HeapInfo* first_heap;
    std::uintptr_t image;                 // identifies the program image that built the records
};

static_assert(offsetof(SharedHeader, large) == 8, "header layout");
static_assert(offsetof(SharedHeader, rover) == 40, "header layout");
static_assert(offsetof(SharedHeader, bins) == 64, "header layout");
static_assert(offsetof(SharedHeader, bitmap) == 576, "header layout");
static_assert(offsetof(SharedHeader, first_heap) == 584, "header layout");
static_assert(sizeof(SharedHeader) == 600, "header layout");
static_assert(sizeof(HeapInfo) == 48 && kFirstChunkOffset % kChunkAlign == 0, "heap layout");
static_assert(sizeof(memory_block) == kMinChunk, "chunk layout");

// The chunk size serving a request of n bytes.
constexpr std::size_t chunk_size_for(std::size_t n) {
    std::size_t s = (n + kChunkOverhead + kChunkAlign - 1) & ~(kChunkAlign - 1);
    return s < kMinChunk ? kMinChunk : s;
}
// The small bin of a chunk size up to kSmallMax.
constexpr std::size_t bin_index(std::size_t size) { return (size - kMinChunk) / 16; }
constexpr std::size_t bin_chunk_size(std::size_t bin) { return kMinChunk + 16 * bin; }

inline bool in_heap_range(const void* p) {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    return a >= kHeapBase && a < kHeapBase + kMaxHeaps * kHeapSize;
}

}  // namespace qxcp_shm
