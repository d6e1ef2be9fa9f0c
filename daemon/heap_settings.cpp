#include "heap_settings.h"

#include <malloc.h>

namespace {
// Every page and every watcher answer builds a message tree of many small
// blocks plus one large encoded buffer, and frees them all once sent. With
// the allocator's defaults the freed top of the heap goes back to the
// kernel after each message and is faulted in again for the next (a busy
// watcher spent a third of its time in page faults). Up to this much free
// heap stays with a process; it is bounded, so memory still follows load.
const int kKeptFreeHeap = 32 * 1024 * 1024;
// Each growth of the heap asks for this much more than it needs, so a run
// of growing messages does not move the break once per message.
const int kGrowthPad = 4 * 1024 * 1024;
}  // namespace

void tune_heap() {
    mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap);
    mallopt(M_TOP_PAD, kGrowthPad);
}
