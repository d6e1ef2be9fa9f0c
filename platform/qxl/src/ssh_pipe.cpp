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
void above2(QXLHandle& fd) {
    if (fd.get() > 2) return;
    fd.reset(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// One pipe between this process and the command, both ends close-on-exec
// and above 2.
struct Pipe {
    QXLHandle readEnd;
    QXLHandle writeEnd;

    // 0, or -1 with errno.
    int open() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return -1;
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
        above2(readEnd);
        above2(writeEnd);
        return readEnd.isValid() && writeEnd.isValid() ? 0 : -1;
    }
};

// Writes the askpass script as a new file; false with errno otherwise (0
// or stale after a short write).
bool writeAskpassScript(const std::string& path) {
    QXLHandle file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    return file.isValid() &&
           write(file.get(), kAskpassScript, sizeof kAskpassScript - 1) == static_cast<ssize_t>(sizeof kAskpassScript - 1);
}

// The environment of the command: the caller's, without askpass settings.
std::vector<std::string> environmentWithoutAskpass() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (strncmp(*e, "SSH_ASKPASS=", 12) == 0 || strncmp(*e, "SSH_ASKPASS_REQUIRE=", 20) == 0 ||
            strncmp(*e, "QXCP_SSH_PASSWORD=", 18) == 0)
            continue;
        env.push_back(*e);
    }
    return env;
}

// The null-terminated vector execve takes.
std::vector<char*> execVector(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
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

    // The askpass settings of this connection only.
    std::vector<std::string> env = environmentWithoutAskpass();
    removeAskpass();
    if (!password.empty()) {
        std::string helper;
        if (makeAskpass(&helper) != 0) return -1;
        env.push_back("SSH_ASKPASS=" + helper);
        env.push_back("SSH_ASKPASS_REQUIRE=force");
        env.push_back("QXCP_SSH_PASSWORD=" + password);
    }
    if (startCommand(program, words, env) != 0) {
        int error = errno;
        removeAskpass();
        errno = error;
        return -1;
    }
    return 0;
}

int QXLSshPipePrototype::makeAskpass(std::string* helper) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxl-askpass-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return -1;
    m_askpassDir = buffer.data();
    *helper = m_askpassDir + "/askpass";
    if (writeAskpassScript(*helper)) return 0;
    int error = errno ? errno : EIO;
    removeAskpass();
    errno = error;
    return -1;
}

int QXLSshPipePrototype::startCommand(const std::string& program, const std::vector<std::string>& words,
                                      const std::vector<std::string>& env) {
    std::vector<char*> argv = execVector(words), envp = execVector(env);
    Pipe toChild, fromChild, status;
    if (toChild.open() != 0 || fromChild.open() != 0 || status.open() != 0) return -1;

    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        dup2(toChild.readEnd.get(), 0);
        dup2(fromChild.writeEnd.get(), 1);
        setsid();
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        int error = errno;
        (void)!write(status.writeEnd.get(), &error, sizeof error);
        _exit(127);
    }
    // The command's ends are the command's alone: its stdin ends when this
    // side's write end does, and the status pipe closes on a successful
    // exec, while an error number comes back when exec failed.
    toChild.readEnd.close();
    fromChild.writeEnd.close();
    status.writeEnd.close();
    int childError = 0;
    ssize_t n;
    do {
        n = read(status.readEnd.get(), &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        setLastError(std::string("cannot run ") + program + ": " + strerror(childError));
        errno = childError;
        return -1;
    }
    m_child = pid;
    m_owner = getpid();
    m_argv = words;
    m_closing = false;
    setHandles(makeHandle(fromChild.readEnd.release()), makeHandle(toChild.writeEnd.release()));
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
