// Becoming a background service without losing the outcome of the start:
// the process that was started waits until the detached daemon says that it
// serves, and exits with status 0 only then. A start that fails after
// detaching (or a daemon that dies before it serves) makes it exit with
// status 1, so whoever started the daemon learns of every failed start.
#pragma once

#include <functional>

#include "qxl/handle.h"

class DetachedStart {
public:
    DetachedStart() = default;
    DetachedStart(const DetachedStart&) = delete;
    DetachedStart& operator=(const DetachedStart&) = delete;

    // Detaches with daemon(0, 0) in a child process. The calling process
    // stays here until the daemon reports, runs `onFailure` when the start
    // failed, and exits; only the daemon returns, with 0. -1 when detaching
    // failed (logged), still in the calling process.
    int detach(const std::function<void()>& onFailure);
    // In the daemon: the start succeeded (the starter exits with 0).
    void started();
    // In the daemon, or in a process forked from it: lets go of the report
    // without one (the starter sees a failure unless started() came first).
    void close();

private:
    QXL::QXLHandle m_report;  // the daemon's end of the report pipe
};
