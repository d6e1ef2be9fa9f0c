/*
 * Keeps a second instance out with an flock on the pid file, whose content is the pid. The lock
 * belongs to the descriptor from lock_pid_file(), so the caller keeps it open while it serves and
 * passes it to the other calls.
 */
#include "pid_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "logger.h"
#include "qxl/handle.h"
#include "qxl/root_path.h"

std::string pid_file_path() { return QXL::rootPath("/var/run/qxcpd.pid"); }

int lock_pid_file() {
    // No O_TRUNC: the lock is not held yet, and truncating would wipe the running instance's pid.
    QXL::QXLHandle file(open(pid_file_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640));
    if (!file.isValid()) {
        QXCP_LOG_FAILED_CALL("open");
        return -1;
    }
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            mainLog.error("another instance of the qxcpd is running. quit");
        else
            QXCP_LOG_FAILED_CALL("flock");
        return -1;
    }
    return file.release();
}

int write_pid(int fd) {
    // Without this, writing 987 over 12345 would leave 98745.
    if (ftruncate(fd, 0) != 0) {
        QXCP_LOG_FAILED_CALL("ftruncate");
        return -1;
    }
    char text[32];
    int length = snprintf(text, sizeof(text), "%d", static_cast<int>(getpid()));
    if (write(fd, text, length) <= 0) {
        QXCP_LOG_FAILED_CALL("write");
        return -1;
    }
    return 0;
}

int forget_pid(int fd) {
    if (ftruncate(fd, 0) != 0) {
        QXCP_LOG_FAILED_CALL("ftruncate");
        return -1;
    }
    return 0;
}

int unlock_pid_file(int fd) {
    flock(fd, LOCK_UN);
    close(fd);
    return 0;
}
