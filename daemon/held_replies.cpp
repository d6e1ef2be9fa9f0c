#include "held_replies.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "logger.h"
#include "qxl/handlers.h"

// The timer descriptor's readiness: the earliest reply is due.
class HeldReplies::Ready : public QXL::QXLIOHandlerPrototype {
public:
    explicit Ready(HeldReplies* owner) : m_owner(owner) {}
    void ioReady(int fd, int) override {
        uint64_t expirations = 0;
        ssize_t ignored = ::read(fd, &expirations, sizeof expirations);
        (void)ignored;
        if (m_owner) m_owner->due();
    }
    void closeHandle() override {
        if (m_owner) m_owner->clear();
    }
    void forget() { m_owner = nullptr; }

private:
    HeldReplies* m_owner;  // clears this pointer before it goes
};

HeldReplies::HeldReplies(Release release) : m_release(std::move(release)) {}

HeldReplies::~HeldReplies() { clear(); }

void HeldReplies::clear() {
    m_held.clear();
    if (m_ready) {
        m_ready->forget();
        if (m_loop && m_timer.isValid()) m_loop->removeHandle(m_timer.get());
        m_ready.reset();
    }
    m_timer.close();
    m_loop.reset();
}

bool HeldReplies::ensureTimer(const QXL::QXLEventLoopSP& loop) {
    if (m_ready) return true;
    if (!loop) return false;
    m_timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!m_timer.isValid()) {
        QXCP_LOG_FAILED_CALL("timerfd_create");
        return false;
    }
    boost::intrusive_ptr<Ready> ready(new Ready(this));
    if (loop->addHandle(m_timer.get(), ready, QXL::QXL_IO_READ) != 0) {
        QXCP_LOG_FAILED_CALL("addHandle");
        m_timer.close();
        return false;
    }
    m_loop = loop;
    m_ready = ready;
    return true;
}

QXL::QXLMessagePtr HeldReplies::hold(const QXL::QXLEventLoopSP& loop, QXL::QXLMessagePtr message,
                                     const QXL::QXLAccesserSP& from, ReplyHoldClock::time_point until) {
    const ReplyHoldClock::time_point now = ReplyHoldClock::now();
    if (!message || until <= now || !ensureTimer(loop)) return message;
    if (until > now + kLongestHold) until = now + kLongestHold;
    const bool earliest = m_held.empty() || until < m_held.begin()->first;
    m_held.emplace(until, Held{std::move(message), from});
    if (earliest) arm();
    return QXL::QXLMessagePtr();
}

void HeldReplies::arm() {
    if (!m_timer.isValid()) return;
    struct itimerspec when = {};
    if (!m_held.empty()) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(m_held.begin()->first.time_since_epoch()).count();
        // An absolute time of 0 would disarm the timer.
        when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    if (timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME, &when, nullptr) != 0) QXCP_LOG_FAILED_CALL("timerfd_settime");
}

void HeldReplies::due() {
    // Taken out first: routing a reply may hold another one.
    std::vector<Held> ready;
    const ReplyHoldClock::time_point now = ReplyHoldClock::now();
    while (!m_held.empty() && m_held.begin()->first <= now) {
        ready.push_back(std::move(m_held.begin()->second));
        m_held.erase(m_held.begin());
    }
    arm();
    for (Held& held : ready) m_release(std::move(held.message), held.from);
}
