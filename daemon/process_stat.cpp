#include "process_stat.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "logger.h"

namespace {
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
}  // namespace

int read_proc_stat(const char* path, ProcStat& record) {
    std::unique_ptr<FILE, FileCloser> file(fopen(path, "r"));
    if (!file) return -1;
    memset(&record, 0, sizeof(record));
    FILE* f = file.get();
    if (fscanf(f, "%d", &record.pid) != 1) return -1;
    int c;
    while ((c = getc(f)) != EOF && c != '(') {
    }
    if (c != '(') return -1;
    // The name ends at the first ')'; a longer name (or one holding a ')'
    // within its first 15 characters) does not read as a record.
    if (fscanf(f, "%14[^)]", record.command) != 1) return -1;
    if (getc(f) != ')') return -1;
    if (fscanf(f, " %c %d %d %d", &record.state, &record.ppid, &record.pgrp, &record.session) != 4) return -1;
    return 0;
}

int signal_processes(int signo, const std::function<bool(const ProcStat&)>& selected) {
    std::unique_ptr<DIR, DirCloser> dir(opendir("/proc"));
    if (!dir) return -1;
    int count = 0;
    while (struct dirent* entry = readdir(dir.get())) {
        if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        ProcStat record;
        if (read_proc_stat(path.c_str(), record) != 0 || !selected(record)) continue;
        if (kill(record.pid, signo) != 0) {
            QXCP_LOG_FAILED_CALL("kill");
            continue;
        }
        ++count;
    }
    return count;
}

namespace {

// Waits up to `tenths` tenths of a second for every child to be reaped.
// True when none is left.
bool reap_for(int tenths) {
    for (int waited = 0;; ++waited) {
        pid_t pid;
        while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0 || (pid < 0 && errno == EINTR)) {
        }
        if (pid < 0) return true;  // ECHILD
        if (waited >= tenths) return false;
        usleep(100 * 1000);
    }
}

// The parent pid of a process, read past the last ')' so that any command
// name reads (the shutdown scan's own reading skips long names).
pid_t parent_of(const char* pidText) {
    std::string path = std::string("/proc/") + pidText + "/stat";
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "r"));
    if (!file) return -1;
    char line[1024];
    size_t length = fread(line, 1, sizeof(line) - 1, file.get());
    line[length] = 0;
    const char* end = strrchr(line, ')');
    char state;
    int ppid;
    if (!end || sscanf(end + 1, " %c %d", &state, &ppid) != 2) return -1;
    return ppid;
}

}  // namespace

void reap_all_children(int graceSeconds) {
    if (reap_for(graceSeconds * 10)) return;
    // A child that outlived the grace period ignores SIGTERM.
    const pid_t self = getpid();
    if (std::unique_ptr<DIR, DirCloser> dir{opendir("/proc")}) {
        while (struct dirent* entry = readdir(dir.get())) {
            if (isdigit(static_cast<unsigned char>(entry->d_name[0])) && parent_of(entry->d_name) == self)
                kill(atoi(entry->d_name), SIGKILL);
        }
    }
    if (!reap_for(50)) mainLog.error("children of the daemon are still running after SIGKILL");
}
