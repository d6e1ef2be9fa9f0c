#include "detached_start.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "logger.h"

namespace {

const char kStarted = 'S';

// The starter's side: the daemon's one byte, or the end of the pipe when
// every process that could report has gone without.
bool wait_for_report(int fd) {
    char byte = 0;
    ssize_t n;
    do {
        n = read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 && byte == kStarted;
}

}  // namespace

int DetachedStart::detach(const std::function<void()>& onFailure) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        QXCP_LOG_FAILED_CALL("pipe2");
        return -1;
    }
    QXL::QXLHandle readEnd(fds[0]), writeEnd(fds[1]);
    const pid_t child = fork();
    if (child < 0) {
        QXCP_LOG_FAILED_CALL("fork");
        return -1;
    }
    if (child > 0) {
        writeEnd.close();
        const bool ok = wait_for_report(readEnd.get());
        // The child ends as soon as daemon() has forked the daemon.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (!ok && onFailure) onFailure();
        // The daemon owns everything that was set up; nothing is undone
        // here (no exit handlers, no static destructors).
        _exit(ok ? 0 : 1);
    }
    readEnd.close();
    if (daemon(0, 0) != 0) {
        QXCP_LOG_FAILED_CALL("daemon");
        writeEnd.close();
        _exit(1);
    }
    m_report = std::move(writeEnd);
    return 0;
}

void DetachedStart::started() {
    if (!m_report.isValid()) return;
    ssize_t n;
    do {
        n = write(m_report.get(), &kStarted, 1);
    } while (n < 0 && errno == EINTR);
    close();
}

void DetachedStart::close() { m_report.close(); }
