// Giving freed memory back to the system.
//
// The allocators keep freed memory for reuse: a long-lived process that
// once held a few large messages would stay that large. After such a
// message is gone, or in a process just forked from a large parent, this
// asks the allocator in use (mimalloc, linked into the programs, or glibc's
// malloc) to return what is free now.
#pragma once

#include <cstddef>

namespace QXL {

// Returns the free memory of the calling thread's allocator (and the
// process's, where the allocator has one) to the system. Costs a walk of
// the heap: for the moments after something large was freed.
void returnFreeMemory();

// Buffers at least this large are worth returnFreeMemory() once they are
// gone.
constexpr size_t QXL_LARGE_BUFFER = 1024u * 1024u;

// Called just before a buffer of `bytes` is freed. A large one (see
// above) has what is freed from now on go back to the system at once, and
// asks for returnFreeMemory() at the end of the event loop's round
// (returnFreeMemoryIfAsked), which ends that.
void noteFreed(size_t bytes);
// Returns the free memory when a large buffer was freed since the last
// call; whether it did.
bool returnFreeMemoryIfAsked();

}  // namespace QXL
