// QXL::QXLHandle: the owner of one file descriptor, in every layer that
// holds one. The descriptor is closed when its handle goes, and it is always
// close-on-exec, so that no descriptor of the framework leaks into a program
// that a process starts (the SSH command, an operator pool's helper).
// A handle is moved, never copied: the handle moved from is empty. Handles
// shared between a pipe and whoever takes a connection over from it (an
// accesser) are QXLHandleSP.
#pragma once

#include <boost/shared_ptr.hpp>

namespace QXL {

class QXLHandle {
public:
    // Takes the descriptor over (-1: an empty handle) and sets close-on-exec.
    explicit QXLHandle(int fd = -1);
    // Closes the descriptor; errno stays as it was, since a handle often
    // goes on a way out whose errno tells the caller why.
    ~QXLHandle();
    QXLHandle(QXLHandle&& other) noexcept : m_fd(other.release()) {}
    // Closes the held descriptor and takes the other's over.
    QXLHandle& operator=(QXLHandle&& other) noexcept;
    QXLHandle(const QXLHandle&) = delete;
    QXLHandle& operator=(const QXLHandle&) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes the descriptor now; 0, or -1 with errno from close() (a file
    // written through it reports a failed write here).
    int close();
    // Gives the descriptor up without closing it; the handle is empty after.
    int release();
    // Closes the held descriptor and takes another one over.
    void reset(int fd = -1);

    // Switches O_NONBLOCK; 0 or -1 with errno.
    int setNonBlocking(bool on);

private:
    int m_fd;
};

typedef boost::shared_ptr<QXLHandle> QXLHandleSP;

// A new shared handle over the descriptor (an empty pointer for -1).
QXLHandleSP makeHandle(int fd);

}  // namespace QXL
