#include <atomic>

#include "time_profile.h"

namespace {
// Written by the application when a configuration is applied, read by every
// guard; atomic so a reader on another thread never sees a torn value.
std::atomic<bool> profiling(false);
}  // namespace

bool qxcp_profiling_enabled() { return profiling.load(std::memory_order_relaxed); }

void qxcp_set_profiling_enabled(bool on) { profiling.store(on, std::memory_order_relaxed); }
