// The SIGCHLD watch of directors: the signal handler only writes one byte
// to each registered descriptor (the write end of a pipe whose read end an
// event loop watches), so that children are reaped by the loop, outside the
// handler. Private to the library.
#pragma once

namespace QXL {
namespace childwatch {

// Registers a descriptor to wake on SIGCHLD and installs the handler (once
// per process). 0, or -1 when every slot is taken or the handler cannot be
// installed.
int add(int fd);
void remove(int fd);
// In a process just forked: forgets every descriptor and gives SIGCHLD its
// default action back.
void resetInChild();

}  // namespace childwatch
}  // namespace QXL
