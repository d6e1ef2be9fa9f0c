// The waiter: a kept wake-up flag under a mutex and a condition variable.
#include <chrono>

#include "qxl/waiter.h"

namespace QXL {

int QXLWaiter::wait(long timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs < 0) {
        m_cond.wait(lock, [this] { return m_woken; });
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_woken; })) {
        return TIMED_OUT;
    }
    m_woken = false;
    return WOKEN;
}

void QXLWaiter::wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_cond.notify_all();
}

void QXLWaiter::reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_woken = false;
}

}  // namespace QXL
