/*
 * Holds one process-wide deadline on the steady clock, which changes of the system time do not
 * move.
 */
#include "request_deadline.h"

namespace request_deadline {

namespace {

bool g_set = false;
std::chrono::steady_clock::time_point g_deadline;

}  // namespace

void set(std::chrono::milliseconds left) {
    g_deadline = std::chrono::steady_clock::now() + left;
    g_set = true;
}

void clear() { g_set = false; }

long long remainingMs() {
    if (!g_set) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(g_deadline - std::chrono::steady_clock::now()).count();
    // A passed deadline gives 0, because -1 already means that none is set.
    return left > 0 ? left : 0;
}

}  // namespace request_deadline
