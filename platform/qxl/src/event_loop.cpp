// The event loop: epoll over registered descriptors, an eventfd to wake it
// (stopLoop, registration from other threads), timers of one-second
// resolution checked after every wait.
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "qxl/event_loop.h"
#include "qxl/memory_return.h"
#include "qxl/process_id.h"

namespace QXL {

namespace {

// The wake-up descriptor's registration; real registrations count from 1.
constexpr unsigned long long kWakeupSerial = 0;
constexpr int kMaxEvents = 64;

// The loop whose round runs on this thread, if any: a timer added from one
// of its handlers needs no wake-up, since the loop works out its next wait
// only after the round.
thread_local const QXLEventLoopPrototype* t_dispatching = nullptr;

class DispatchScope {
public:
    explicit DispatchScope(const QXLEventLoopPrototype* loop) : m_previous(t_dispatching) { t_dispatching = loop; }
    ~DispatchScope() { t_dispatching = m_previous; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    const QXLEventLoopPrototype* m_previous;
};

uint32_t toEpoll(int events) {
    uint32_t e = 0;
    if (events & QXL_IO_READ) e |= EPOLLIN | EPOLLRDHUP;
    if (events & QXL_IO_WRITE) e |= EPOLLOUT;
    return e;
}

int fromEpoll(uint32_t e, int registered) {
    int events = 0;
    if (e & (EPOLLIN | EPOLLPRI | EPOLLRDHUP | EPOLLHUP)) events |= QXL_IO_READ;
    if (e & EPOLLOUT) events |= QXL_IO_WRITE;
    if (e & EPOLLERR) events |= QXL_IO_ERROR | (registered & (QXL_IO_READ | QXL_IO_WRITE));
    // A hang-up on a descriptor nobody reads is an error for its writer.
    if ((e & EPOLLHUP) && !(registered & QXL_IO_READ)) events |= QXL_IO_ERROR;
    return events;
}

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How far time() may lag the clock the waits are measured on: it reads the
// kernel's coarse clock, which moves once per tick. At least 1 ms.
int coarseTickMs() {
    static const int tick = [] {
        struct timespec res;
        if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return 10;
        const long long ms = (static_cast<long long>(res.tv_sec) * 1000000000LL + res.tv_nsec + 999999) / 1000000;
        return ms < 1 ? 1 : ms > 1000 ? 1000 : static_cast<int>(ms);
    }();
    return tick;
}

}  // namespace

QXLEventLoopPrototype::QXLEventLoopPrototype()
    : m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_wakeup(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_nextSerial(1),
      m_controlCalls(0),
      m_owner(currentPid()),
      m_stop(0) {
    if (m_epoll.isValid() && m_wakeup.isValid()) {
        struct epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeupSerial;
        if (epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_wakeup.get(), &ev) != 0) m_wakeup.close();
    }
}

QXLEventLoopPrototype::~QXLEventLoopPrototype() {
    // A background thread holds a reference, so it has ended by now unless
    // the destructor runs on it (the thread dropped the last reference).
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            stopLoop();
            m_thread.join();
        }
    }
}

bool QXLEventLoopPrototype::isValid() const { return m_epoll.isValid() && m_wakeup.isValid(); }

bool QXLEventLoopPrototype::ownedHere() const { return currentPid() == m_owner; }

int QXLEventLoopPrototype::addHandle(int fd, const boost::intrusive_ptr<QXLIOHandlerPrototype>& handler, int events) {
    if (!isValid() || fd < 0 || !handler) {
        errno = EINVAL;
        return -1;
    }
    QXLGuard guard(m_lock);
    if (m_handles.count(fd)) {
        errno = EEXIST;
        return -1;
    }
    unsigned long long serial = m_nextSerial++;
    struct epoll_event ev = {};
    ev.events = toEpoll(events);
    ev.data.u64 = serial;
    if (ownedHere()) {
        ++m_controlCalls;
        if (epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return -1;
    }
    m_handles[fd] = Registration{handler, serial, events};
    m_serials[serial] = fd;
    return 0;
}

int QXLEventLoopPrototype::modifyHandle(int fd, int events) {
    QXLGuard guard(m_lock);
    auto it = m_handles.find(fd);
    if (it == m_handles.end()) {
        errno = ENOENT;
        return -1;
    }
    if (it->second.events == events) return 0;
    struct epoll_event ev = {};
    ev.events = toEpoll(events);
    ev.data.u64 = it->second.serial;
    if (ownedHere()) {
        ++m_controlCalls;
        if (epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &ev) != 0) return -1;
    }
    it->second.events = events;
    return 0;
}

int QXLEventLoopPrototype::removeHandle(int fd) {
    boost::intrusive_ptr<QXLIOHandlerPrototype> dropped;  // released after the lock
    QXLGuard guard(m_lock);
    auto it = m_handles.find(fd);
    if (it == m_handles.end()) {
        errno = ENOENT;
        return -1;
    }
    // The descriptor may already be closed; the registration goes anyway.
    if (ownedHere()) {
        ++m_controlCalls;
        epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    }
    m_serials.erase(it->second.serial);
    dropped.swap(it->second.handler);
    m_handles.erase(it);
    return 0;
}

bool QXLEventLoopPrototype::hasHandle(int fd) const {
    QXLGuard guard(m_lock);
    return m_handles.count(fd) != 0;
}

int QXLEventLoopPrototype::postReady(int fd, int events) {
    {
        QXLGuard guard(m_lock);
        auto it = m_handles.find(fd);
        if (it == m_handles.end()) {
            errno = ENOENT;
            return -1;
        }
        unsigned long long serial = it->second.serial;
        bool merged = false;
        for (auto& posted : m_posted) {
            if (posted.first != serial) continue;
            posted.second |= events;
            merged = true;
            break;
        }
        if (!merged) m_posted.emplace_back(serial, events);
    }
    wakeWaitElsewhere();
    return 0;
}

void QXLEventLoopPrototype::wakeWaitElsewhere() {
    // A round of this thread looks at posts and timers before it works out
    // its next wait; only a wait already begun on another thread needs the
    // wake-up.
    if (t_dispatching == this) return;
    uint64_t one = 1;
    if (m_wakeup.isValid() && ownedHere()) (void)!write(m_wakeup.get(), &one, sizeof one);
}

bool QXLEventLoopPrototype::dispatchingHere() const { return t_dispatching == this; }

int QXLEventLoopPrototype::addHandler(const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& timer) {
    if (!timer) return -1;
    {
        QXLGuard guard(m_lock);
        m_timers[timer.get()] = timer;
    }
    // A wait in progress may be longer than the new timer's.
    wakeWaitElsewhere();
    return 0;
}

int QXLEventLoopPrototype::delHandler(const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& timer) {
    return delHandler(timer.get());
}

int QXLEventLoopPrototype::delHandler(QXLTimeoutHandlerPrototype* timer) {
    boost::intrusive_ptr<QXLTimeoutHandlerPrototype> dropped;
    QXLGuard guard(m_lock);
    auto it = m_timers.find(timer);
    if (it == m_timers.end()) return -1;
    dropped.swap(it->second);
    m_timers.erase(it);
    return 0;
}

bool QXLEventLoopPrototype::hasHandler(const QXLTimeoutHandlerPrototype* timer) const {
    QXLGuard guard(m_lock);
    return m_timers.count(const_cast<QXLTimeoutHandlerPrototype*>(timer)) != 0;
}

int QXLEventLoopPrototype::loop() {
    for (;;) {
        int rc = dispatch(-1);
        if (rc < 0) return -1;
        if (rc == 1) return 0;
        // A large message went through in this round: what it took is given
        // back before the process idles with it.
        returnFreeMemoryIfAsked();
    }
}

int QXLEventLoopPrototype::runOnce(int timeoutMs) { return dispatch(timeoutMs); }

void QXLEventLoopPrototype::stopLoop() {
    // Only a lock-free atomic store, getpid() and write(): safe inside a
    // signal handler.
    m_stop.store(1);
    uint64_t one = 1;
    int fd = m_wakeup.get();
    if (fd >= 0 && getpid() == m_owner) (void)!write(fd, &one, sizeof one);
}

int QXLEventLoopPrototype::startInBackground() {
    QXLGuard guard(m_lock);
    if (m_thread.joinable() || !isValid()) return -1;
    boost::intrusive_ptr<QXLEventLoopPrototype> self(this);
    m_thread = std::thread([self] { self->loop(); });
    return 0;
}

int QXLEventLoopPrototype::stopInBackground() {
    std::thread thread;
    {
        QXLGuard guard(m_lock);
        if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return -1;
        thread.swap(m_thread);
    }
    stopLoop();
    thread.join();
    return 0;
}

void QXLEventLoopPrototype::closeAll() {
    std::vector<std::pair<int, boost::intrusive_ptr<QXLIOHandlerPrototype> > > handlers;
    std::map<QXLTimeoutHandlerPrototype*, boost::intrusive_ptr<QXLTimeoutHandlerPrototype> > timers;
    {
        QXLGuard guard(m_lock);
        for (auto& entry : m_handles) handlers.emplace_back(entry.first, entry.second.handler);
        timers.swap(m_timers);
    }
    for (auto& entry : handlers) entry.second->closeHandle();
    // Whatever a handler left registered goes too.
    std::map<int, Registration> rest;
    {
        QXLGuard guard(m_lock);
        if (ownedHere())
            for (auto& entry : m_handles) epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, entry.first, nullptr);
        rest.swap(m_handles);
        m_serials.clear();
        m_posted.clear();
    }
}

size_t QXLEventLoopPrototype::handleCount() const {
    QXLGuard guard(m_lock);
    return m_handles.size();
}

size_t QXLEventLoopPrototype::controlCalls() const {
    QXLGuard guard(m_lock);
    return m_controlCalls;
}

size_t QXLEventLoopPrototype::timerCount() const {
    QXLGuard guard(m_lock);
    return m_timers.size();
}

int QXLEventLoopPrototype::nextTimerWaitMs() const {
    QXLGuard guard(m_lock);
    if (m_timers.empty()) return -1;
    time_t earliest = 0;
    bool first = true;
    for (auto& entry : m_timers) {
        time_t t = entry.first->getNextTime();
        if (first || t < earliest) earliest = t;
        first = false;
    }
    // Timers fire when time() has reached their second (their callbacks
    // read it too). A wait that ended on the second by the precise clock
    // found time() still a tick behind, and the loop spun on empty
    // zero-length waits until it caught up, dozens of epoll_wait calls
    // every second a timer was due; a tick more of waiting spares them.
    if (earliest <= time(nullptr)) return 0;
    long long wait = static_cast<long long>(earliest) * 1000 - nowMs();
    if (wait < 0) wait = 0;
    wait += coarseTickMs();
    if (wait > INT_MAX) return INT_MAX;
    return static_cast<int>(wait);
}

void QXLEventLoopPrototype::drainWakeup() {
    // One read takes the whole count and resets it.
    uint64_t value;
    (void)!read(m_wakeup.get(), &value, sizeof value);
}

int QXLEventLoopPrototype::dispatch(int timeoutMs) {
    if (!isValid()) {
        errno = EBADF;
        return -1;
    }
    if (!ownedHere()) {
        errno = EPERM;
        return -1;
    }
    if (m_stop.exchange(0)) return 1;
    DispatchScope scope(this);
    int wait = timeoutMs;
    int timerWait = nextTimerWaitMs();
    if (timerWait >= 0 && (wait < 0 || timerWait < wait)) wait = timerWait;
    {
        QXLGuard guard(m_lock);
        if (!m_posted.empty()) wait = 0;
    }

    struct epoll_event events[kMaxEvents];
    int n = epoll_wait(m_epoll.get(), events, kMaxEvents, wait);
    if (n < 0) {
        if (errno != EINTR) return -1;
        n = 0;
    }
    for (int i = 0; i < n && !m_stop.load(); ++i) {
        unsigned long long serial = events[i].data.u64;
        if (serial == kWakeupSerial) {
            drainWakeup();
            continue;
        }
        callHandler(serial, static_cast<int>(events[i].events), true);
    }
    if (!m_stop.load()) runPosted();
    if (!m_stop.load()) fireTimers();
    // What the timers sent (a pipe's write left for the end of the round)
    // goes out in this round too.
    if (!m_stop.load()) runPosted();
    // A round that stops the loop still writes what it sent: the process
    // may end before the loop runs again.
    if (m_stop.load()) runPostedWrites();
    return m_stop.exchange(0) ? 1 : 0;
}

void QXLEventLoopPrototype::callHandler(unsigned long long serial, int events, bool fromEpollEvents) {
    boost::intrusive_ptr<QXLIOHandlerPrototype> handler;
    int fd = -1, registered = 0;
    {
        QXLGuard guard(m_lock);
        auto s = m_serials.find(serial);
        // Removed by an earlier handler of this round: a stale event.
        if (s == m_serials.end()) return;
        fd = s->second;
        auto h = m_handles.find(fd);
        if (h == m_handles.end()) return;
        handler = h->second.handler;
        registered = h->second.events;
    }
    handler->ioReady(fd, fromEpollEvents ? fromEpoll(static_cast<uint32_t>(events), registered) : events);
}

void QXLEventLoopPrototype::runPostedWrites() {
    std::vector<unsigned long long> writes;
    {
        QXLGuard guard(m_lock);
        for (auto it = m_posted.begin(); it != m_posted.end();) {
            if (!(it->second & QXL_IO_WRITE)) {
                ++it;
                continue;
            }
            writes.push_back(it->first);
            it->second &= ~QXL_IO_WRITE;
            it = it->second ? it + 1 : m_posted.erase(it);
        }
    }
    for (unsigned long long serial : writes) callHandler(serial, QXL_IO_WRITE, false);
}

void QXLEventLoopPrototype::runPosted() {
    // What the handlers post in turn runs in the same round, within a bound,
    // so that a chain of in-process hand-overs needs no wait in between and
    // still cannot keep the descriptors unserved.
    for (int pass = 0; pass < 16 && !m_stop.load(); ++pass) {
        std::vector<std::pair<unsigned long long, int> > posted;
        {
            QXLGuard guard(m_lock);
            if (m_posted.empty()) return;
            posted.swap(m_posted);
        }
        for (size_t i = 0; i < posted.size(); ++i) {
            if (m_stop.load()) {
                // Kept for the round after the stop.
                QXLGuard guard(m_lock);
                m_posted.insert(m_posted.begin(), posted.begin() + static_cast<long>(i), posted.end());
                return;
            }
            callHandler(posted[i].first, posted[i].second, false);
        }
    }
}

void QXLEventLoopPrototype::fireTimers() {
    time_t now = time(nullptr);
    std::vector<boost::intrusive_ptr<QXLTimeoutHandlerPrototype> > due;
    {
        QXLGuard guard(m_lock);
        for (auto& entry : m_timers) {
            if (entry.first->getNextTime() <= now) due.push_back(entry.second);
        }
    }
    for (auto& timer : due) {
        {
            QXLGuard guard(m_lock);
            // An earlier timer of this round may have removed it.
            if (m_timers.count(timer.get()) == 0) continue;
            if (timer->isOneShot() || timer->getPeriod() == 0) {
                m_timers.erase(timer.get());
            } else {
                time_t next = timer->getNextTime() + static_cast<time_t>(timer->getPeriod());
                if (next <= now) next = now + static_cast<time_t>(timer->getPeriod());
                timer->setNextTime(next);
            }
        }
        timer->timeoutEvent();
    }
}

}  // namespace QXL
