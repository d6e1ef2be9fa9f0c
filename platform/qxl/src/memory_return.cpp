#include "qxl/memory_return.h"

#include <malloc.h>
#include <mimalloc.h>

#include <atomic>

// mimalloc's functions are there when the program is linked with it (it
// then serves malloc too); weak, so that programs and tests without it
// link and fall back on glibc's trim.
#pragma weak mi_collect
#pragma weak mi_option_get
#pragma weak mi_option_set

namespace QXL {

namespace {

std::atomic<bool> g_asked(false);

bool withMimalloc() { return mi_collect != nullptr && mi_option_get != nullptr && mi_option_set != nullptr; }

// How long mimalloc lets freed pages stay committed, as the process
// started with it.
long usualDecommitDelay() {
    static const long usual = mi_option_get(mi_option_decommit_delay);
    return usual;
}

}  // namespace

void returnFreeMemory() {
    if (!withMimalloc()) {
        malloc_trim(0);
        return;
    }
    // Pages freed while the delay is 0 go back to the system at once; with
    // a delay they would wait for the next allocation beside them, which an
    // idle process does not make.
    const long usual = usualDecommitDelay();
    mi_option_set(mi_option_decommit_delay, 0);
    mi_collect(true);
    mi_option_set(mi_option_decommit_delay, usual);
}

void noteFreed(size_t bytes) {
    if (bytes < QXL_LARGE_BUFFER || g_asked.exchange(true)) return;
    // Until the end of the round, what is freed goes back at once: the
    // large buffer and what was made of it.
    if (withMimalloc()) {
        usualDecommitDelay();
        mi_option_set(mi_option_decommit_delay, 0);
    }
}

bool returnFreeMemoryIfAsked() {
    if (!g_asked.load(std::memory_order_relaxed)) return false;
    returnFreeMemory();
    g_asked.store(false);
    return true;
}

}  // namespace QXL
