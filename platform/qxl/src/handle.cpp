// Owned descriptors.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "qxl/handle.h"

namespace QXL {

// Close-on-exec is added without touching other descriptor flags. A negative fd is kept as an
// empty handle.
QXLHandle::QXLHandle(int fd) : m_fd(fd) {
    if (m_fd >= 0) {
        int flags = fcntl(m_fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(m_fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

QXLHandle::~QXLHandle() {
    if (m_fd < 0) return;
    // Keeps the error a caller is about to report when a handle dies on its way out.
    int saved = errno;
    close();
    errno = saved;
}

QXLHandle& QXLHandle::operator=(QXLHandle&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

int QXLHandle::close() {
    if (m_fd < 0) return 0;
    int fd = m_fd;
    m_fd = -1;
    // Linux releases the descriptor even when close() reports EINTR: never
    // retry, another thread may already own the number again.
    return ::close(fd);
}

int QXLHandle::release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void QXLHandle::reset(int fd) {
    // Without this check, resetting to the same number would close the descriptor being adopted.
    if (fd == m_fd) return;
    close();
    // The constructor sets close-on-exec; release() then stops the temporary from closing the
    // descriptor.
    QXLHandle fresh(fd);
    m_fd = fresh.release();
}

int QXLHandle::setNonBlocking(bool on) {
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    int flags = fcntl(m_fd, F_GETFL);
    if (flags < 0) return -1;
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted == flags) return 0;
    return fcntl(m_fd, F_SETFL, wanted) < 0 ? -1 : 0;
}

QXLHandleSP makeHandle(int fd) {
    // A failed socket() or accept() thus gives a null pointer.
    if (fd < 0) return QXLHandleSP();
    return QXLHandleSP(new QXLHandle(fd));
}

}  // namespace QXL
