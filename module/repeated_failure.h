// Reports of a failure that repeats with every request while it lasts (the
// daemon down, its socket refusing): the first failure is logged at once,
// later ones at most once per interval with the number of failures since the
// last line, and the recovery once with the failures that were not logged.
// An outage then costs a few lines per process instead of several per
// request, and no failure goes uncounted.
#pragma once

#include <string>

#include "module_log.h"

namespace qxcpmod {

class RepeatedFailure {
public:
    explicit RepeatedFailure(long long intervalMs) : m_intervalMs(intervalMs) {}

    // One failure at `nowMs` (a steady clock), described by `text`.
    void failed(const std::string& text, long long nowMs, const LogSink& log);
    // The failing operation worked again: `text` is logged with the count of
    // the failures that no line has counted yet, when there are any (once per
    // logged failure, so that a failure that comes and goes with every other
    // request still costs no more than two lines per interval).
    void recovered(const std::string& text, const LogSink& log);

private:
    const long long m_intervalMs;
    bool m_logged = false;          // a failure was logged at m_lastMs
    long long m_lastMs = 0;
    unsigned long m_unlogged = 0;   // failures no line has counted yet
    bool m_recoveryLogged = false;  // since the last failure line
};

}  // namespace qxcpmod
