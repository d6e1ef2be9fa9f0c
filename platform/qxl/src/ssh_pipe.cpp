// The SSH pipe: the ssh command as a child process, its stdin and stdout as
// the pipe's write and read handles.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "qxl/ssh_pipe.h"
#include "transport_internal.h"

extern char** environ;

namespace QXL {

namespace {

// How long an ending command gets before SIGTERM, and again before SIGKILL.
constexpr int kGraceMs = 500;

const char kAskpassScript[] =
    "#!/bin/sh\n"
    "# Hands ssh the password of the connection; it comes from the\n"
    "# environment of the ssh process, never from a command line.\n"
    "printf '%s\\n' \"$QXCP_SSH_PASSWORD\"\n";

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's path as execvp would find it.
std::string findOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

// Moves a descriptor to 3 or above, so that the child's dup2 onto 0 and 1
// never overwrites a descriptor it still needs.
int above2(int fd) {
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Waits for the child at most `ms`; true when it has ended (or is no child
// of ours any more).
bool waitChild(pid_t pid, int ms) {
    long long start = transport::monotonicMs();
    for (;;) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (transport::monotonicMs() - start >= ms) return false;
        sleepMs(5);
    }
}

}  // namespace

QXLSshPipePrototype::QXLSshPipePrototype()
    : m_closing(false), m_haveAddress(false), m_remoteCommand(defaultRemoteCommand()), m_child(-1), m_owner(0) {}

QXLSshPipePrototype::~QXLSshPipePrototype() {
    m_readHandle.reset();
    m_writeHandle.reset();
    reapChild(true);
    removeAskpass();
}

void QXLSshPipePrototype::setAddressProperties(const QXLSshAddress& address) {
    QXLGuard guard(m_lock);
    m_address = address;
    m_haveAddress = true;
}

std::vector<std::string> QXLSshPipePrototype::commandWords(const QXLConnectionInfo& description) const {
    std::string line;
    if (m_haveAddress) {
        // getCommand refuses hosts, users and key files that would not stay
        // one word each, or would turn into options of ssh.
        line = m_address.getCommand(m_remoteCommand);
    } else if (!description.getAddress().empty()) {
        line = description.getAddress();
        if (!m_remoteCommand.empty()) line += " " + m_remoteCommand;
    }
    std::vector<std::string> words = splitWords(line);
    // The pipe runs ssh and nothing else, whatever the address says.
    if (words.empty() || words[0] != "ssh") {
        errno = EINVAL;
        return std::vector<std::string>();
    }
    return words;
}

int QXLSshPipePrototype::connect(const QXLConnectionInfo& description) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    if (m_connected || m_child >= 0) {
        errno = EISCONN;
        return -1;
    }
    std::vector<std::string> words = commandWords(description);
    if (words.empty()) {
        setLastError("no usable ssh command line");
        errno = EINVAL;
        return -1;
    }
    std::string program = findOnPath(words[0]);
    if (program.empty()) {
        setLastError("ssh was not found on PATH");
        errno = ENOENT;
        return -1;
    }
    const std::string& password = m_haveAddress ? m_address.getPassword() : description.getPassword();

    // The environment of the command: the caller's, with the askpass
    // settings of this connection only.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (strncmp(*e, "SSH_ASKPASS=", 12) == 0 || strncmp(*e, "SSH_ASKPASS_REQUIRE=", 20) == 0 ||
            strncmp(*e, "QXCP_SSH_PASSWORD=", 18) == 0)
            continue;
        env.push_back(*e);
    }
    removeAskpass();
    if (!password.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxl-askpass-XXXXXX";
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) return -1;
        m_askpassDir = buffer.data();
        std::string helper = m_askpassDir + "/askpass";
        int fd = open(helper.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        bool written = fd >= 0 && write(fd, kAskpassScript, sizeof kAskpassScript - 1) ==
                                      static_cast<ssize_t>(sizeof kAskpassScript - 1);
        if (fd >= 0) ::close(fd);
        if (!written) {
            int error = errno ? errno : EIO;
            removeAskpass();
            errno = error;
            return -1;
        }
        env.push_back("SSH_ASKPASS=" + helper);
        env.push_back("SSH_ASKPASS_REQUIRE=force");
        env.push_back("QXCP_SSH_PASSWORD=" + password);
    }
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int toChild[2], fromChild[2], status[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return -1;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return -1;
    }
    if (pipe2(status, O_CLOEXEC) != 0) {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
        return -1;
    }
    for (int* fd : {&toChild[0], &toChild[1], &fromChild[0], &fromChild[1], &status[0], &status[1]}) *fd = above2(*fd);

    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1], status[0], status[1]}) ::close(fd);
        removeAskpass();
        errno = error;
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        setsid();
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        int error = errno;
        (void)!write(status[1], &error, sizeof error);
        _exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(status[1]);
    // The status pipe closes on a successful exec; an error number comes
    // back when exec failed.
    int childError = 0;
    ssize_t n;
    do {
        n = read(status[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        removeAskpass();
        setLastError(std::string("cannot run ") + program + ": " + strerror(childError));
        errno = childError;
        return -1;
    }
    m_child = pid;
    m_owner = getpid();
    m_argv = words;
    m_closing = false;
    setHandles(makeHandle(fromChild[0]), makeHandle(toChild[1]));
    return 0;
}

int QXLSshPipePrototype::close(int hard) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    if (!hard && m_connected) {
        // What was queued goes out first, within the grace time.
        long long start = transport::monotonicMs();
        while (outputLength() > 0) {
            int wrote = writeAvailable();
            if (wrote != 0) break;
            int left = transport::remainingMs(kGraceMs, start);
            if (left == 0 || waitReady(false, left) <= 0) break;
        }
    }
    if (m_connected) {
        lose(QXL_OUTCOME_CLOSED, hard ? "closed by its owner" : "closed in order", hard != 0);
    } else {
        reapChild(hard != 0);
        removeAskpass();
    }
    return 0;
}

void QXLSshPipePrototype::closeTransport(int code, bool forced) {
    // Closing the command's stdin first lets it end by itself.
    if (m_writeHandle) m_writeHandle->close();
    if (m_readHandle) m_readHandle->close();
    reapChild(forced);
    removeAskpass();
    QXLEventLoopPipePrototype::closeTransport(code, forced);
}

void QXLSshPipePrototype::reapChild(bool hard) {
    if (m_child < 0) return;
    pid_t pid = m_child;
    m_child = -1;
    // A forked copy of this pipe must not touch its parent's command.
    if (m_owner != getpid()) return;
    if (!hard && waitChild(pid, kGraceMs)) return;
    if (!hard) {
        kill(pid, SIGTERM);
        if (waitChild(pid, kGraceMs)) return;
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void QXLSshPipePrototype::removeAskpass() {
    if (m_askpassDir.empty()) return;
    unlink((m_askpassDir + "/askpass").c_str());
    rmdir(m_askpassDir.c_str());
    m_askpassDir.clear();
}

}  // namespace QXL
