// The daemon's pid file: one running instance per run-time root.
#pragma once

#include <string>

// "/var/run/qxcpd.pid" under the run-time root.
std::string pid_file_path();
// Opens (write-only, create, 0640, not truncated) and locks the pid file
// without waiting. The descriptor, or -1 (logged; "another instance of the
// qxcpd is running. quit" when another process holds the lock).
int lock_pid_file();
// Truncates the file and writes the pid in decimal, no newline. 0 or -1.
int write_pid(int fd);
// Empties the file (the process it named does not serve). 0 or -1.
int forget_pid(int fd);
// Unlocks and closes; the file stays. 0.
int unlock_pid_file(int fd);
