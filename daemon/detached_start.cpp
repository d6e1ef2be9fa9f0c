#include "detached_start.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

DetachedStart::~DetachedStart() { close(); }

int DetachedStart::detach(const std::function<void()>& onFailure) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        QXCP_LOG_FAILED_CALL("pipe2");
        return -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        QXCP_LOG_FAILED_CALL("fork");
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (child > 0) {
        ::close(fds[1]);
        const bool ok = wait_for_report(fds[0]);
        // The child ends as soon as daemon() has forked the daemon.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (!ok && onFailure) onFailure();
        // The daemon owns everything that was set up; nothing is undone
        // here (no exit handlers, no static destructors).
        _exit(ok ? 0 : 1);
    }
    ::close(fds[0]);
    if (daemon(0, 0) != 0) {
        QXCP_LOG_FAILED_CALL("daemon");
        ::close(fds[1]);
        _exit(1);
    }
    m_report = fds[1];
    return 0;
}

void DetachedStart::started() {
    if (m_report < 0) return;
    ssize_t n;
    do {
        n = write(m_report, &kStarted, 1);
    } while (n < 0 && errno == EINTR);
    close();
}

void DetachedStart::close() {
    if (m_report >= 0) ::close(m_report);
    m_report = -1;
}
