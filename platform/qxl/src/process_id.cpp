#include "qxl/process_id.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace QXL {

namespace {

std::atomic<pid_t> g_pid{0};

void learnPid() { g_pid.store(getpid(), std::memory_order_relaxed); }

}  // namespace

pid_t currentPid() {
    static std::once_flag registered;
    // The child handler runs in every child that fork() makes from now on,
    // before fork() returns there.
    std::call_once(registered, [] {
        learnPid();
        pthread_atfork(nullptr, nullptr, learnPid);
    });
    return g_pid.load(std::memory_order_relaxed);
}

}  // namespace QXL
