// QXL::QXLWaiter: one thread waits until another (usually a handler running
// in a background event loop) wakes it. A wake that comes before the wait is
// kept: the next wait returns at once. Every wait has a time-out, reported
// apart from a wake-up.
#pragma once

#include <condition_variable>
#include <mutex>

namespace QXL {

class QXLWaiter {
public:
    enum { WOKEN = 0, TIMED_OUT = -2 };

    QXLWaiter() : m_woken(false) {}
    QXLWaiter(const QXLWaiter&) = delete;
    QXLWaiter& operator=(const QXLWaiter&) = delete;

    // Waits for wake() at most `timeoutMs` milliseconds (negative: no limit,
    // for callers that bound the wait otherwise). WOKEN, and the wake-up is
    // consumed, or TIMED_OUT.
    int wait(long timeoutMs);
    void wake();
    // Forgets a wake-up that nobody waited for.
    void reset();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_woken;
};

}  // namespace QXL
