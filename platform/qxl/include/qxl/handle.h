// QXL::QXLHandle: one owned file descriptor. The descriptor is closed when
// the handle goes, and it is always close-on-exec, so that no descriptor of
// the framework leaks into a program that a process starts (the SSH command,
// an operator pool's helper). Handles are shared between a pipe and whoever
// takes a connection over from it (an accesser): QXLHandleSP.
#pragma once

#include <boost/shared_ptr.hpp>

#include "sdk/ref_counter.h"

namespace QXL {

class QXLHandle : private noncopyable_::noncopyable {
public:
    // Takes the descriptor over (-1: an empty handle) and sets close-on-exec.
    explicit QXLHandle(int fd = -1);
    ~QXLHandle();

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes the descriptor now; 0, or -1 with errno from close().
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
