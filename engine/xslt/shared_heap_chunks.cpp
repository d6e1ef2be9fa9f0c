// The allocator over the shared heaps: exact-size small bins with a bitmap,
// a circular large list searched first-fit from a rover, boundary words for
// constant-time merging, and the heaps' tops. The caller holds the allocator
// semaphore.
#include <cstring>

#include "logger.h"
#include "shared_heap.h"

using namespace qxcp_shm;

// Works through the links alone, whichever list c is in. The size must still be the one c was
// filed under, as the bin is worked out from it: callers resize only afterwards.
void QXCPLocalCachePrototype::unlink_free(memory_block* c) {
    c->prev->next = c->next;
    c->next->prev = c->prev;
    if (c->size() <= kSmallMax) {
        std::size_t bin = bin_index(c->size());
        if (m_header->bins[bin][0] == bin_sentinel(bin)) m_header->bitmap &= ~(std::uint64_t(1) << bin);
    } else if (m_header->rover == c) {
        // The rover may not stay on a chunk that leaves the list, or the next search would start
        // outside it.
        m_header->rover = c->next;
    }
}

// Files at the head, while take_free takes a small bin's tail, so chunks of one size are reused
// oldest first.
void QXCPLocalCachePrototype::insert_free(memory_block* c, bool moveRover) {
    memory_block* head;
    if (c->size() <= kSmallMax) {
        std::size_t bin = bin_index(c->size());
        head = bin_sentinel(bin);
        m_header->bitmap |= std::uint64_t(1) << bin;
    } else {
        head = &m_header->large;
        if (moveRover) m_header->rover = c;
    }
    c->next = head->next;
    c->prev = head;
    head->next->prev = c;
    head->next = c;
}

memory_block* QXCPLocalCachePrototype::take_free(std::size_t s) {
    if (s <= kSmallMax && m_header->bitmap) {
        // Masks out the bins too small for s: s = 64 gives bin 2, so bits 0 and 1 are cleared.
        std::uint64_t bits = m_header->bitmap & ~((std::uint64_t(1) << bin_index(s)) - 1);
        if (bits) {
            // The oldest chunk of the lowest fitting bin, used whole.
            std::size_t bin = __builtin_ctzll(bits);
            memory_block* c = m_header->bins[bin][1];
            unlink_free(c);
            return c;
        }
    }
    memory_block* sentinel = &m_header->large;
    memory_block* start = m_header->rover;
    memory_block* c = start;
    // Goes round once from the rover, passing over the sentinel; the check after the loop tells a
    // fit from a full circle.
    do {
        if (c != sentinel && c->size() >= s) break;
        c = c->next;
    } while (c != start);
    if (c == sentinel || c->size() < s) return nullptr;
    unlink_free(c);
    m_header->rover = c->next;
    std::size_t surplus = c->size() - s;
    // A 544-byte chunk serving 528 leaves 16, too little for a chunk, and goes out whole; a
    // 1024-byte one leaves 496, filed in bin 29.
    if (surplus < kMinChunk) return c;
    // The surplus stays free at the front; the last s bytes are handed out.
    c->set_size(surplus);
    memory_block* taken = c->following();
    taken->prev_size_ = surplus;
    taken->size_flags_ = s | memory_block::FREE;
    insert_free(c, false);
    return taken;
}

memory_block* QXCPLocalCachePrototype::cut_top(HeapInfo* heap, std::size_t s) {
    memory_block* top = heap->top;
    // Strictly larger, so that some top remains: the chunk cut off then has a following header to
    // hold its boundary words.
    if (top->size() <= s) return nullptr;
    std::size_t rest = top->size() - s;
    top->size_flags_ = s | (top->size_flags_ & memory_block::PREV_IN_USE);
    memory_block* next = top->following();
    next->prev_size_ = s;
    next->size_flags_ = rest | memory_block::FREE | memory_block::PREV_IN_USE;
    heap->top = next;
    return top;
}

void* QXCPLocalCachePrototype::allocate(std::size_t n) {
    // The bound also keeps the rounding from overflowing: the largest n, 33554352, makes a chunk
    // of 33554368, 16 bytes less than a heap has after its header.
    if (!m_header || n == 0 || n > kHeapSize - kFirstChunkOffset - kMinChunk) return nullptr;
    if (refresh() != 0 || !m_lastHeap) return nullptr;
    const std::size_t s = chunk_size_for(n);
    if (memory_block* c = take_free(s)) {
        c->set_flag(memory_block::FREE, false);
        // Without this flag, freeing the next chunk would merge this one into it while in use.
        c->following()->set_flag(memory_block::PREV_IN_USE, true);
        return c->user();
    }
    if (memory_block* c = cut_top(m_lastHeap, s)) return c->user();
    for (HeapInfo* h = m_header->first_heap; h && h != m_lastHeap; h = h->next) {
        if (memory_block* c = cut_top(h, s)) return c->user();
    }
    HeapInfo* heap = new_heap(m_lastHeap->offset + m_lastHeap->size);
    if (!heap) return nullptr;
    m_lastHeap->next = heap;
    record(heap);
    memory_block* c = cut_top(heap, s);
    return c ? c->user() : nullptr;
}

// Merges c with a free chunk on either side before filing it; a chunk that reaches the top joins
// the top and enters no list.
void QXCPLocalCachePrototype::free(void* p) {
    if (!p || !m_header) return;
    memory_block* c = memory_block::from_user(p);
    HeapInfo* heap = heapOf(c);
    if (!heap || c->is_free()) return;
    refresh();
    if (!c->prev_in_use() && c->prev_size_ != 0) {
        memory_block* before = c->preceding();
        unlink_free(before);
        c = c->prepend(before->size());
    }
    c->set_flag(memory_block::FREE, true);
    memory_block* next = c->following();
    if (next == heap->top) {
        heap->top = next->prepend(c->size());
        heap->top->set_flag(memory_block::FREE, true);
        return;
    }
    if (next->is_free()) {
        unlink_free(next);
        c->set_size(c->size() + next->size());
    }
    memory_block* after = c->following();
    // These boundary words let a later free of the next chunk find where this one starts.
    after->prev_size_ = c->size();
    after->set_flag(memory_block::PREV_IN_USE, false);
    insert_free(c, true);
}

void* QXCPLocalCachePrototype::reallocate(void* p, std::size_t n) {
    if (!p) return allocate(n);
    memory_block* c = memory_block::from_user(p);
    if (!heapOf(c)) return nullptr;
    // Blocks are not shrunk: a 48-byte chunk has 40 usable bytes, so n up to 40 keeps p. When
    // growing fails, the old block stays allocated.
    if (c->usable() >= n) return p;
    void* grown = allocate(n);
    if (!grown) return nullptr;
    std::memcpy(grown, p, c->usable());
    free(p);
    return grown;
}
