#include "restore_mail.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "logger.h"
#include "qxl/handle.h"

extern char** environ;

namespace {

const size_t kMaxAddress = 254;

bool isAtext(unsigned char c) {
    return c > 0x20 && c < 0x7f && !std::strchr("\"(),:;<>[\\]@", c);
}

// The user name as a body line shows it: control characters dropped.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
    return out;
}

typedef std::chrono::steady_clock Clock;

// Milliseconds left until `until`, for poll (0 once it has come).
int msLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// Writes all of `text` to the non-blocking `fd` by `until`; false when the
// reader went away, writing failed or the time came first.
bool writeAll(int fd, const std::string& text, Clock::time_point until) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return false;
        if (Clock::now() >= until) return false;
        struct pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, msLeft(until)) < 0 && errno != EINTR) return false;
    }
    return true;
}

// The child's exit status, waiting until `until`; -1 when it did not end
// by then: its process group is then killed (the child leads it and is not
// reaped yet, so the group's id is still its own) and the child reaped.
int waitFor(pid_t child, Clock::time_point until, bool* timedOut) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= until) {
            *timedOut = true;
            ::kill(-child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Writes the message with SIGPIPE held back: a command that stops reading
// early must make the write fail, not end the process (a pending SIGPIPE
// is dropped).
bool writeMessage(int fd, const std::string& message, Clock::time_point until) {
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const bool written = writeAll(fd, message, until);
    const struct timespec none = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return written;
}

// The process that sendMailApart starts: it sends and ends, without
// running anything of its parent's on the way out.
[[noreturn]] void sendAndEnd(const std::string& command, const std::string& message, int timeoutSeconds,
                             const std::string& sentLine) {
    // The parent's handlers serve the parent's work: here a signal to stop
    // just ends the process.
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(signo, SIG_DFL);
    int rc = 1;
    try {
        if (sendMail(command, message, timeoutSeconds) == 0) {
            mainLog.log(2, "%s", sentLine.c_str());
            rc = 0;
        }
    } catch (...) {
    }
    ::_exit(rc);
}

}  // namespace

bool isPlainMailAddress(const std::string& address) {
    if (address.empty() || address.size() > kMaxAddress) return false;
    const size_t at = address.find('@');
    if (at == 0 || at == std::string::npos || at + 1 == address.size()) return false;
    if (address.find('@', at + 1) != std::string::npos) return false;
    for (size_t i = 0; i < address.size(); ++i)
        if (i != at && !isAtext(static_cast<unsigned char>(address[i]))) return false;
    return true;
}

std::string restoreMailMessage(const std::string& address, const std::string& user, const std::string& link,
                               int lifetimeMinutes) {
    if (!isPlainMailAddress(address)) return std::string();
    return "To: " + address +
           "\n"
           "Subject: Set a new password for the panel\n"
           "MIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=UTF-8\n"
           "Content-Transfer-Encoding: 8bit\n"
           "Auto-Submitted: auto-generated\n"
           "\n"
           "Someone asked to set a new password for the panel's user \"" +
           printable(user) +
           "\".\n"
           "To set it, open this link:\n"
           "\n" +
           link +
           "\n"
           "\n"
           "The link works once, within " +
           std::to_string(lifetimeMinutes) +
           " minutes. If you did not ask for it, ignore this mail:\n"
           "your password stays as it is.\n";
}

int sendMail(const std::string& command, const std::string& message, int timeoutSeconds) {
    if (command.empty() || command[0] != '/') {
        mainLog.error("the mail command \"%s\" is no absolute path", command.c_str());
        return -1;
    }
    const Clock::time_point until = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        mainLog.error("cannot make a pipe for the mail command: %s", std::strerror(errno));
        return -1;
    }
    QXL::QXLHandle readEnd(ends[0]), writeEnd(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readEnd.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // A group of its own, so that a time-out ends whatever it started; the
    // signals as a freshly started program has them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string program = command;
    std::string flag = "-t";
    char* argv[] = {&program[0], &flag[0], nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, command.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        mainLog.error("cannot run the mail command %s: %s", command.c_str(), std::strerror(spawned));
        return -1;
    }
    readEnd.close();
    const bool written = writeEnd.setNonBlocking(true) == 0 && writeMessage(writeEnd.get(), message, until);
    writeEnd.close();
    bool timedOut = false;
    const int status = waitFor(child, until, &timedOut);
    if (timedOut) {
        mainLog.error("the mail command %s did not end within %d s: it was ended with its process group",
                      command.c_str(), timeoutSeconds);
        return -1;
    }
    if (!written || status != 0) {
        mainLog.error("the mail command %s failed (exit status %d%s)", command.c_str(), status,
                      written ? "" : ", the message was not taken whole");
        return -1;
    }
    return 0;
}

int sendMailApart(const std::string& command, const std::string& message, int timeoutSeconds,
                  const std::string& sentLine) {
    // A go-between starts the sender and ends at once: the sender is then
    // no child of the caller's, which reaps the go-between right here and
    // is left with nothing to wait for.
    const pid_t between = ::fork();
    if (between < 0) {
        mainLog.error("cannot start the mail command %s: %s", command.c_str(), std::strerror(errno));
        return -1;
    }
    if (between == 0) {
        const pid_t sender = ::fork();
        if (sender == 0) sendAndEnd(command, message, timeoutSeconds, sentLine);
        ::_exit(sender < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(between, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        mainLog.error("cannot start the mail command %s: no process for it", command.c_str());
        return -1;
    }
    return 0;
}
