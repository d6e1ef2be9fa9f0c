// Helpers shared by the transport sources (not part of the interface).
#pragma once

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "sdk/ref_counter.h"

namespace QXL {
namespace transport {

// Keeps an object alive while a call that may run user handlers is on the
// stack (a handler may drop the last pointer to the pipe that called it).
// An object that no intrusive pointer holds yet is left alone.
class SelfRef {
public:
    explicit SelfRef(QXLRefCounter* object) : m_object(object && object->refCount() > 0 ? object : nullptr) {
        if (m_object) m_object->addRef();
    }
    ~SelfRef() {
        if (m_object) m_object->release();
    }
    SelfRef(const SelfRef&) = delete;
    SelfRef& operator=(const SelfRef&) = delete;

private:
    QXLRefCounter* m_object;
};

// Writing to a pipe or socket whose reader is gone raises SIGPIPE, which
// would end the process. Sockets use MSG_NOSIGNAL; around other writes (the
// SSH command's stdin, TLS records) the signal is blocked in this thread and
// a SIGPIPE that the write caused is taken back before unblocking.
class SigpipeBlock {
public:
    SigpipeBlock() : m_wasPending(false) {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &m_old);
    }
    ~SigpipeBlock() {
        int saved = errno;
        if (!m_wasPending) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            struct timespec zero = {0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        errno = saved;
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    bool m_wasPending;
    sigset_t m_old;
};

// Milliseconds of a monotonic clock, for bounded waits.
inline long long monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What is left of a time-out that started at `startMs` (negative: none).
inline int remainingMs(int timeoutMs, long long startMs) {
    if (timeoutMs < 0) return -1;
    long long left = timeoutMs - (monotonicMs() - startMs);
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace transport
}  // namespace QXL
