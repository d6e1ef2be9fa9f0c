/*
 * Each timer owns a timerfd and a reference-counted handler that the event loop calls when the
 * descriptor is readable. The first arm() creates both and later calls only change the time;
 * close() undoes this, and a following arm() builds them again. The handler points back to its
 * timer, and close() clears that pointer first, so a handler the loop still holds does nothing. A
 * process-wide set of live timers lets a forked child close the descriptors it inherited.
 */
#include "millisecond_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <set>

#include "logger.h"
#include "qxl/handlers.h"

namespace {

// The timers alive in this process; they live on the director's thread.
std::set<MillisecondTimer*>& live_timers() {
    // Allocated once and not deleted, so a timer destroyed during static destruction still finds
    // the set.
    static std::set<MillisecondTimer*>* timers = new std::set<MillisecondTimer*>();
    return *timers;
}

}  // namespace

// The descriptor's readiness: the time has come.
class MillisecondTimer::Ready : public QXL::QXLIOHandlerPrototype {
public:
    explicit Ready(MillisecondTimer* owner) : m_owner(owner) {}
    void ioReady(int fd, int) override {
        uint64_t expirations = 0;
        // Reading takes the expiration count; left unread, the descriptor would stay readable and
        // the loop would call again at once.
        ssize_t ignored = ::read(fd, &expirations, sizeof expirations);
        (void)ignored;
        if (m_owner && m_owner->m_fired) m_owner->m_fired();
    }
    void closeHandle() override {
        if (!m_owner) return;
        // close() clears m_owner through forget(), so the timer is kept in a local for the
        // callback that follows.
        MillisecondTimer* owner = m_owner;
        owner->close();
        if (owner->m_closed) owner->m_closed();
    }
    void forget() { m_owner = nullptr; }

private:
    MillisecondTimer* m_owner;  // clears this pointer before it goes
};

MillisecondTimer::MillisecondTimer(Callback fired, Callback closed)
    : m_fired(std::move(fired)), m_closed(std::move(closed)) {
    live_timers().insert(this);
}

MillisecondTimer::~MillisecondTimer() {
    close();
    live_timers().erase(this);
}

void MillisecondTimer::closeAllAfterFork() {
    // m_ready and m_loop stay as they are. A later close() in the child finds the descriptor
    // invalid and skips removeHandle().
    for (MillisecondTimer* timer : live_timers()) timer->m_descriptor.close();
}

void MillisecondTimer::close() {
    if (m_ready) {
        m_ready->forget();
        if (m_loop && m_descriptor.isValid()) m_loop->removeHandle(m_descriptor.get());
        m_ready.reset();
    }
    m_descriptor.close();
    m_loop.reset();
}

bool MillisecondTimer::arm(const QXL::QXLEventLoopSP& loop, Clock::time_point when) {
    if (!m_ready) {
        if (!loop) return false;
        m_descriptor.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        if (!m_descriptor.isValid()) {
            QXCP_LOG_FAILED_CALL("timerfd_create");
            return false;
        }
        boost::intrusive_ptr<Ready> ready(new Ready(this));
        // The members are set only after the loop took the handler, so after a failure the next
        // arm() starts from the beginning.
        if (loop->addHandle(m_descriptor.get(), ready, QXL::QXL_IO_READ) != 0) {
            QXCP_LOG_FAILED_CALL("addHandle");
            m_descriptor.close();
            return false;
        }
        m_loop = loop;
        m_ready = ready;
    }
    return setTime(&when);
}

void MillisecondTimer::disarm() {
    if (m_ready) setTime(nullptr);
}

bool MillisecondTimer::setTime(const Clock::time_point* when) {
    struct itimerspec value = {};
    if (when) {
        // The steady clock is CLOCK_MONOTONIC; an absolute time of 0 would
        // disarm the timer.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count();
        value.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        value.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        // 1500000000 ns becomes 1 s and 500000000 ns. A time at or before the clock's zero becomes
        // 1 ns, which has long passed and fires at once.
        if (value.it_value.tv_sec <= 0 && value.it_value.tv_nsec <= 0) {
            value.it_value.tv_sec = 0;
            value.it_value.tv_nsec = 1;
        }
    }
    if (timerfd_settime(m_descriptor.get(), TFD_TIMER_ABSTIME, &value, nullptr) != 0) {
        QXCP_LOG_FAILED_CALL("timerfd_settime");
        return false;
    }
    return true;
}
