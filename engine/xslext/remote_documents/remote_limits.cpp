/*
 * Keeps one process-wide set of limits behind a mutex; whole copies go in and out, so no reader
 * sees a half-replaced set.
 */
#include "remote_limits.h"

#include <mutex>

namespace {

std::mutex g_mutex;

RemoteDocumentLimits& current() {
    static RemoteDocumentLimits limits;
    return limits;
}

}  // namespace

RemoteDocumentLimits remoteDocumentLimits() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return current();
}

void setRemoteDocumentLimits(const RemoteDocumentLimits& limits) {
    std::lock_guard<std::mutex> lock(g_mutex);
    current() = limits;
}
