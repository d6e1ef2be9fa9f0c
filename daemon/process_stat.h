// What the daemon reads of other processes: one line of /proc/<pid>/stat,
// and the scan that signals the daemon's own processes at shutdown.
#pragma once

#include <sys/types.h>

#include <functional>

struct ProcStat {
    int pid;
    char command[15];  // at most 14 characters and the terminating NUL
    char state;
    int ppid;
    int pgrp;
    int session;
};

// Reads a process status file ("/proc/<pid>/stat"). The record is zeroed
// first. 0, or -1 when the file cannot be opened or does not read as a
// status line whose command name has at most 14 characters.
int read_proc_stat(const char* path, ProcStat& record);

// Sends `signo` to every process of /proc whose status record `selected`
// accepts (entries that cannot be read are skipped; a failed kill is logged
// and the scan goes on). The number of processes signalled, or -1 when
// /proc cannot be read.
int signal_processes(int signo, const std::function<bool(const ProcStat&)>& selected);

// Waits for children until none is left; children still there after
// `graceSeconds` are killed (SIGKILL) and waited for.
void reap_all_children(int graceSeconds);
