/*
 * Starts xsltproc as a child process and turns the way it ends into true, or false with a message.
 * SIGCHLD is blocked before the child starts and until the function returns, so the wait loop can
 * alternate between a non-blocking waitpid and a timed wait for the signal. A child that outlives
 * the deadline is killed and reaped before the failure is reported.
 */
#include "xsltproc_run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// SIGCHLD blocked for the scope, so that sigtimedwait can wait for the
// child's end with a time-out.
class ChildSignalScope {
public:
    ChildSignalScope() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    }
    ~ChildSignalScope() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    ChildSignalScope(const ChildSignalScope&) = delete;
    ChildSignalScope& operator=(const ChildSignalScope&) = delete;
    const sigset_t& set() const { return m_set; }

private:
    sigset_t m_set;
    sigset_t m_previous;
};

double seconds_since(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// Waits for the child's end until the deadline; -1 when it did not end.
int wait_with_timeout(pid_t pid, const sigset_t& childSignal, int timeoutSeconds) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1;
        double left = timeoutSeconds - seconds_since(start);
        if (left <= 0) return -1;
        // Splits the rest into whole seconds and nanoseconds: 2.5 becomes 2 and 500000000.
        timespec wait = {static_cast<time_t>(left), static_cast<long>((left - static_cast<time_t>(left)) * 1e9)};
        // The result is not needed: after a signal, a time-out or an interruption, the loop asks
        // waitpid again.
        sigtimedwait(&childSignal, nullptr, &wait);
    }
}

}  // namespace

bool run_xsltproc(const std::string& stylesheet, const std::string& page, const std::string& output,
                  int timeoutSeconds, std::string& error) {
    std::vector<std::string> args = {"xsltproc", "-o", output, stylesheet, page};
    std::vector<char*> argv;
    // These pointers refer to the strings in args, which must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    ChildSignalScope scope;
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xsltproc", nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        error = std::string("cannot start xsltproc: ") + std::strerror(rc);
        return false;
    }
    int status = wait_with_timeout(pid, scope.set(), timeoutSeconds);
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        error = "xsltproc did not end within " + std::to_string(timeoutSeconds) + " s";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status, so an exit code of 1 is shown as 256.
        error = "xsltproc failed (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}
