#include "restore_mail.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Writes all of `text`; false when the reader went away or writing failed.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The child's exit status, waiting at most `timeoutSeconds`; -1 when it
// did not end in time (it is then killed and reaped).
int waitFor(pid_t child, int timeoutSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    std::string program = command;
    std::string flag = "-t";
    char* argv[] = {&program[0], &flag[0], nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, command.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        mainLog.error("cannot run the mail command %s: %s", command.c_str(), std::strerror(spawned));
        return -1;
    }
    readEnd.close();
    // A command that stops reading early must make the write fail, not end
    // the process: SIGPIPE is held back for the write and a pending one
    // dropped.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const bool written = writeAll(writeEnd.get(), message);
    writeEnd.close();
    const struct timespec none = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const int status = waitFor(child, timeoutSeconds);
    if (!written || status != 0) {
        mainLog.error("the mail command %s failed (exit status %d%s)", command.c_str(), status,
                      written ? "" : ", the message was not taken whole");
        return -1;
    }
    return 0;
}
