// A one-shot timer of an event loop with millisecond precision: a monotonic
// timer descriptor served by the loop (the loop's own timers count whole
// seconds). Its callback runs from the loop, on the loop's thread.
#pragma once

#include <chrono>
#include <functional>

#include <boost/intrusive_ptr.hpp>

#include "qxl/event_loop.h"
#include "qxl/handle.h"

class MillisecondTimer {
public:
    typedef std::chrono::steady_clock Clock;
    typedef std::function<void()> Callback;

    // `fired` runs when the time comes; `closed`, when given, when the loop
    // closes the timer's descriptor (the loop ends).
    explicit MillisecondTimer(Callback fired, Callback closed = Callback());
    // Leaves the loop.
    ~MillisecondTimer();
    MillisecondTimer(const MillisecondTimer&) = delete;
    MillisecondTimer& operator=(const MillisecondTimer&) = delete;

    // Fires once at `when` (as soon as the loop turns when it has come),
    // replacing a time set before. The first call joins `loop`; false when
    // the descriptor cannot be set up (logged).
    bool arm(const QXL::QXLEventLoopSP& loop, Clock::time_point when);
    // Fires no more until armed again.
    void disarm();
    // Leaves the loop and closes the descriptor.
    void close();

    // In a child just forked: closes the descriptor of every timer of this
    // process (the child's loop never serves them).
    static void closeAllAfterFork();

private:
    class Ready;
    bool setTime(const Clock::time_point* when);

    Callback m_fired;
    Callback m_closed;
    QXL::QXLEventLoopSP m_loop;
    QXL::QXLHandle m_descriptor;
    boost::intrusive_ptr<Ready> m_ready;
};
