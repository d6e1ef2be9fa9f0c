// Signals reach the daemon's work through its event loop: a handler only
// records the signal and writes one byte to a pipe that the loop watches,
// and the loop's thread then does what the signal asks for.
#pragma once

#include <functional>

#include "qxl/event_loop.h"

class SignalRelay {
public:
    typedef std::function<void(int signo)> Action;

    // Makes the pipe (non-blocking, close-on-exec). False when it cannot.
    static bool open();
    // Watches the pipe in `loop`; `action` runs on the loop's thread once
    // per recorded signal number.
    static int watch(const QXL::QXLEventLoopSP& loop, const Action& action);
    // Async-signal-safe: records `signo` (below 64) and wakes the loop.
    static void post(int signo);
    // In a forked child: forgets the pipe without touching the parent's
    // registration.
    static void closeInChild();
};
