// Recycled<T, Kept>: a base that gives T class-level operator new and
// delete serving blocks from a per-thread list of freed ones. Message
// trees are built and freed by the thousand elements per message; taking
// a block back from the list costs less than the allocator, which also
// consolidates its small blocks whenever a large buffer (the encoded
// message) is freed. At most `Kept` blocks wait per thread; the rest go
// back to the allocator, so memory still follows load.
//
// Under AddressSanitizer every block goes straight to the allocator, so a
// use after free of a node is still caught.
#pragma once

#include <cstddef>
#include <new>

namespace QXL {
namespace binary {

#if defined(__SANITIZE_ADDRESS__)
#define QXL_RECYCLE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXL_RECYCLE_BLOCKS 0
#endif
#endif
#ifndef QXL_RECYCLE_BLOCKS
#define QXL_RECYCLE_BLOCKS 1
#endif

template <class T, size_t Kept>
struct Recycled {
#if QXL_RECYCLE_BLOCKS
    static void* operator new(size_t size) {
        static_assert(sizeof(T) >= sizeof(Block), "a recycled type holds at least a pointer");
        FreeList& list = freeList();
        if (size == sizeof(T) && list.head != nullptr) {
            Block* b = list.head;
            list.head = b->next;
            --list.count;
            return b;
        }
        return ::operator new(size);
    }

    static void operator delete(void* p, size_t size) noexcept {
        if (p == nullptr) return;
        FreeList& list = freeList();
        if (size != sizeof(T) || list.count >= Kept) {
            ::operator delete(p);
            return;
        }
        Block* b = static_cast<Block*>(p);
        b->next = list.head;
        list.head = b;
        ++list.count;
    }

private:
    struct Block {
        Block* next;
    };

    struct FreeList {
        Block* head = nullptr;
        size_t count = 0;
        // At the thread's end the list is emptied and stays full, so a
        // block freed later in the thread's exit goes to the allocator.
        ~FreeList() {
            while (head != nullptr) {
                Block* b = head;
                head = b->next;
                ::operator delete(b);
            }
            count = Kept;
        }
    };

    static FreeList& freeList() {
        static thread_local FreeList list;
        return list;
    }
#endif
};

}  // namespace binary
}  // namespace QXL
