// The real qxcpd (QXCPD_PATH, or another build of it) under a root of its
// own, with the real qxagent beside it: the configuration file, the start in the foreground or
// as a daemon, signals, the logs, and clients of the panel socket.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/agent_process.h"

namespace e2e {

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void makeDirs(const std::string& root, const std::vector<std::string>& dirs) {
    for (const std::string& d : dirs) {
        std::string path = root;
        size_t start = 1;
        while (start <= d.size()) {
            size_t slash = d.find('/', start);
            if (slash == std::string::npos) slash = d.size();
            path = root + d.substr(0, slash);
            mkdir(path.c_str(), 0755);
            start = slash + 1;
        }
    }
}

// Polls `ready` every 20 ms for at most `ms`.
template <class F>
bool waitFor(F ready, int ms) {
    long long end = qxl_test::nowMs() + ms;
    while (!ready()) {
        if (qxl_test::nowMs() >= end) return false;
        usleep(20 * 1000);
    }
    return true;
}

inline bool processAlive(pid_t pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0) return false;
    // A zombie counts as gone.
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") != 0;
}

// The parent of a process, or -1.
inline pid_t parentOf(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    char state;
    int ppid = -1;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
    return ppid;
}

// How many live processes have `pid` as their parent.
inline int childrenOf(pid_t pid) {
    int count = 0;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const pid_t child = static_cast<pid_t>(std::atoi(entry->d_name));
            if (child > 0 && parentOf(child) == pid && processAlive(child)) ++count;
        }
        closedir(proc);
    }
    return count;
}

class DaemonProcess {
public:
    // `program`: the daemon's executable (a build with test operators).
    explicit DaemonProcess(const std::string& root, const std::string& program = QXCPD_PATH)
        : m_root(root), m_program(program), m_mainLog(root + "/var/log/qxcp/main.log") {
        makeDirs(root, {"/etc/qxcp", "/var/qxcp/ipc", "/var/qxcp/upload", "/var/run", "/var/log/qxcp", "/xsl"});
    }
    // A daemon still running is stopped as it should be (SIGTERM), so that
    // it releases its shared cache; SIGKILL only when that does not work.
    ~DaemonProcess() {
        if (m_pid > 0 && processAlive(m_pid)) {
            ::kill(m_pid, SIGTERM);
            waitFor([&] { return !processAlive(m_pid); }, 10000);
        }
        kill(SIGKILL);
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    const std::string& root() const { return m_root; }
    std::string configPath() const { return m_root + "/etc/qxcp/qxcpcon.conf"; }
    std::string socketPath() const { return m_root + "/var/qxcp/ipc/qxcpipe.sock"; }
    std::string pidPath() const { return m_root + "/var/run/qxcpd.pid"; }
    std::string mainLogPath() const { return m_mainLog; }
    // The main log a configuration of the caller's names instead.
    void setMainLogPath(const std::string& path) { m_mainLog = path; }
    std::string agentLogPath() const { return m_root + "/var/log/qxcp/agent.log"; }
    std::string transformationLogPath() const { return m_root + "/var/log/qxcp/transformation.log"; }
    std::string mainLog() const { return readText(mainLogPath()); }
    std::string errors() const { return readText(m_root + "/qxcpd.err"); }

    // The configuration file: a local agent, the logs under the root, and
    // `sections` (XML) added to the root element.
    std::string configText(const std::string& sections = defaultSections(), int level = 5) const {
        return "<qxcpcon>\n"
               "  <connection><local/></connection>\n"
               "  <logging><level>" + std::to_string(level) + "</level><main>" + mainLogPath() +
               "</main><qxagent>" + agentLogPath() + "</qxagent></logging>\n"
               "  <paths><xsl>" + m_root + "/xsl</xsl></paths>\n" + sections + "</qxcpcon>\n";
    }
    static std::string defaultSections() {
        return "  <operators><default_pool><timeout_process>30</timeout_process></default_pool></operators>\n";
    }
    void writeConfig(const std::string& text) { std::ofstream(configPath()) << text; }

    // Starts the daemon with `args` (after -f <config>) and the root;
    // answers at once. The started process is the daemon with -F, else the
    // process that detaches.
    pid_t launch(const std::vector<std::string>& args, bool newSession = true) {
        std::vector<std::string> argStore{m_program, "-f", configPath()};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::string errFile = m_root + "/qxcpd.err";
        std::string root = m_root;
        pid_t pid = fork();
        if (pid == 0) {
            if (newSession) setsid();
            setenv("QXCP_ROOT", root.c_str(), 1);
            setenv("QXCP_WEB_USER", "www-data", 1);  // Debian's Apache user
            for (const auto& v : env) setenv(v.first.c_str(), v.second.c_str(), 1);
            int in = open("/dev/null", O_RDONLY);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 1) < 0 || dup2(err, 2) < 0) _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
        m_launched = pid;
        return pid;
    }

    // Starts in the foreground (-F) and waits until the socket and the pid
    // file are there. True when it serves.
    bool startForeground(const std::vector<std::string>& extra = {}, bool newSession = true) {
        std::vector<std::string> args{"-F"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = launch(args, newSession);
        if (!waitServing()) return false;
        noteSession();
        return true;
    }

    // Starts as a daemon: the launched process must end with status 0 and
    // the daemon's pid comes from the pid file.
    bool startDaemon(const std::vector<std::string>& extra = {}) {
        pid_t starter = launch(extra);
        int status = waitLaunched(5000);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        (void)starter;
        if (!waitServing()) return false;
        m_pid = std::atoi(readText(pidPath()).c_str());
        noteSession();
        return processAlive(m_pid);
    }

    bool waitServing(int ms = 10000) {
        return waitFor([&] { return exists(socketPath()) && !readText(pidPath()).empty() && logHas("worker intialization completed"); },
                       ms);
    }
    bool logHas(const std::string& text) const { return mainLog().find(text) != std::string::npos; }
    bool waitLog(const std::string& text, int ms = 5000) const {
        return waitFor([&] { return logHas(text); }, ms);
    }

    // The wait status of the launched process (killed after `ms`).
    int waitLaunched(int ms) {
        if (m_launched <= 0) return -1;
        int status = -1;
        bool done = waitFor([&] { return waitpid(m_launched, &status, WNOHANG) == m_launched; }, ms);
        if (!done) {
            ::kill(m_launched, SIGKILL);
            waitpid(m_launched, &status, 0);
        }
        m_launched = -1;
        return status;
    }

    // Environment variables the daemon is started with (after the root and
    // the web server's user).
    std::vector<std::pair<std::string, std::string> > env;

    pid_t pid() const { return m_pid; }
    // CPU time (user and system) the daemon has used, in clock ticks.
    long long cpuTicks() const {
        std::string stat = readText("/proc/" + std::to_string(m_pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::atoll(field.c_str());
            if (i == 15) stime = std::atoll(field.c_str());
        }
        return utime + stime;
    }
    // Resident memory of the daemon, in kB (-1 when unknown).
    long long residentKb() const {
        std::istringstream status(readText("/proc/" + std::to_string(m_pid) + "/status"));
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, 6, "VmRSS:") == 0) return std::atoll(line.c_str() + 6);
        return -1;
    }
    // Sends a signal to the daemon.
    void signal(int sig) {
        if (m_pid > 0) ::kill(m_pid, sig);
    }
    // The daemon's processes, read from /proc: the processes of its session
    // when it leads one (still found once the daemon itself is gone), else
    // the daemon and its children (a daemon in the test's session).
    std::vector<pid_t> sessionProcesses() const {
        std::vector<pid_t> pids;
        if (m_pid <= 0) return pids;
        const pid_t sid = ownSession();
        DIR* dir = opendir("/proc");
        if (!dir) return pids;
        while (struct dirent* e = readdir(dir)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            pid_t p = std::atoi(e->d_name);
            bool member = sid > 0 ? getsid(p) == sid : (p == m_pid || parentOf(p) == m_pid);
            if (member && processAlive(p)) pids.push_back(p);
        }
        closedir(dir);
        return pids;
    }
    // Kills the daemon's processes (clean-up).
    void kill(int sig) {
        if (m_pid > 0) {
            for (pid_t p : sessionProcesses()) ::kill(p, sig);
            ::kill(m_pid, sig);
        }
        if (m_launched > 0) {
            ::kill(m_launched, sig);
            waitpid(m_launched, nullptr, 0);
            m_launched = -1;
        }
        m_pid = -1;
    }
    void forget() { m_pid = -1; }

private:
    // A daemon that leads a session of its own: the session outlives it.
    void noteSession() { m_sid = ownSession(); }
    pid_t ownSession() const {
        if (m_sid > 0) return m_sid;
        return m_pid > 0 && getsid(m_pid) == m_pid ? m_pid : -1;
    }

    std::string m_root;
    std::string m_program;
    std::string m_mainLog;
    pid_t m_pid = -1;
    pid_t m_launched = -1;
    pid_t m_sid = -1;
};

}  // namespace e2e
