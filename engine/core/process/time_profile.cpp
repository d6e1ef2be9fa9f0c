/*
 * Measures how long a named scope takes and how much CPU time the whole process uses meanwhile. A
 * guard opens a point in its thread's own set and keeps a copy; at scope end the copy's sequence
 * number finds the stored point, and the start times are subtracted from the current ones. A guard
 * must therefore be destroyed on the thread that made it.
 */
#include "time_profile.h"

#include <stdio.h>
#include <sys/resource.h>

#include <atomic>

#include "logger.h"

namespace {

// Shared by all threads of the process; numbers only need to be unique and
// increasing, so a relaxed counter is enough.
std::atomic<int> sequenceCounter(0);

QXCPTimeOfDay from_timeval(const struct timeval& tv) {
    // Microseconds become units of 100 ns: 250000 gives 2500000, and the largest value, 999999,
    // gives 9999990, still within the fraction's range.
    return QXCPTimeOfDay(static_cast<int>(tv.tv_sec), static_cast<int>(tv.tv_usec) * 10);
}

std::string time_text(const QXCPTimeOfDay& t) {
    char fraction[16];
    // The zeros on the left keep the place value: 5 ms is 50000 units and prints as 0050000, while
    // a bare 50000 would read as half a second.
    snprintf(fraction, sizeof fraction, "%07d", t.fraction());
    return std::to_string(t.seconds()) + "." + fraction;
}

}  // namespace

int get_process_times(QXCPTimeOfDay& user, QXCPTimeOfDay& system) {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        QXCP_LOG_FAILED_CALL("getrusage");
        return -1;
    }
    user = from_timeval(usage.ru_utime);
    system = from_timeval(usage.ru_stime);
    return 0;
}

QXCPCheckPoint::QXCPCheckPoint() : m_sequence(sequenceCounter.fetch_add(1, std::memory_order_relaxed) + 1) {}

QXCPCheckPoint::QXCPCheckPoint(const std::string& name)
    : m_name(name), m_sequence(sequenceCounter.fetch_add(1, std::memory_order_relaxed) + 1) {}

QXCPTimeCheckPoint::QXCPTimeCheckPoint() : m_start(QXCPTimeOfDay::now()), m_user(m_start), m_system(m_start) {}

QXCPTimeCheckPoint::QXCPTimeCheckPoint(const std::string& name)
    : QXCPCheckPoint(name), m_start(QXCPTimeOfDay::now()) {
    if (get_process_times(m_user, m_system) != 0) {
        m_user = QXCPTimeOfDay();
        m_system = QXCPTimeOfDay();
    }
}

std::string QXCPTimeCheckPoint::report() const {
    QXCPTimeOfDay elapsed = QXCPTimeOfDay::now() - m_start;
    std::string text = "time_profile:" + name() + ":" + time_text(elapsed);
    QXCPTimeOfDay user, system;
    if (get_process_times(user, system) == 0)
        text += ":" + time_text(user - m_user) + ":" + time_text(system - m_system);
    return text;
}

QXCPTimeProfilePrototype& QXCPTimeProfilePrototype::current() {
    // Made on the thread's first use and destroyed with the thread.
    static thread_local QXCPTimeProfilePrototype profile;
    return profile;
}

QXCPTimeCheckPoint QXCPTimeProfilePrototype::start(const std::string& name) {
    QXCPTimeCheckPoint point(name);
    m_points.insert(point);
    return point;
}

void QXCPTimeProfilePrototype::finish(const QXCPTimeCheckPoint& point) {
    auto it = m_points.find(point);
    if (it == m_points.end()) return;
    // The text is made before the erase, which invalidates the iterator.
    std::string text = it->report();
    m_points.erase(it);
    mainLog.error("%s", text.c_str());
}

QXCPTimeCheckPointGuard::QXCPTimeCheckPointGuard(const std::string& name) : m_registered(qxcp_profiling_enabled()) {
    if (m_registered) m_point = QXCPTimeProfilePrototype::current().start(name);
}

QXCPTimeCheckPointGuard::~QXCPTimeCheckPointGuard() {
    // The flag kept from construction decides, so a point opened before profiling was switched off
    // is still closed.
    if (!m_registered) return;
    try {
        QXCPTimeProfilePrototype::current().finish(m_point);
    } catch (...) {
        // A lost profile line must not end the process from a destructor.
    }
}
