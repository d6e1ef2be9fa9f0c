// QXL::currentPid(): the calling process's id without a system call on every
// ask. The event loop asks on every round and every registration, and the log
// header on every line; getpid() is a real system call, and a costly one on
// a virtual machine.
#pragma once

#include <sys/types.h>

namespace QXL {

// The id of the calling process. Kept right across fork() (a child learns
// its own id before fork() returns in it). Not async-signal-safe before its
// first call: a signal handler calls getpid() itself.
pid_t currentPid();

}  // namespace QXL
