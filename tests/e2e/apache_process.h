// Debian's Apache with the panel module (MOD_QXCP_PATH), started in the
// foreground under a test's own root with a generated minimal configuration
// (prefork, 127.0.0.1 and a free port) or one of the caller's on a free
// port, and curl as its client.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace e2e {

inline long long monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A port nobody listens on right now.
inline int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

inline bool portAccepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Runs a program, its standard output and error into files; the exit
// status, or -1.
inline int runProgram(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    pid_t pid = fork();
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct HttpResult {
    int exitCode = -1;  // curl's
    int status = 0;
    std::string statusLine;  // without the protocol, e.g. "200 OK"
    std::vector<std::pair<std::string, std::string> > headers;
    std::string body;

    std::string header(const std::string& name) const {
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        return std::string();
    }
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) out.push_back(h.second);
        return out;
    }
};

class ApacheProcess {
public:
    // The configuration text for a port; `user` holds the User and Group
    // lines when the test runs as root, else nothing.
    typedef std::function<std::string(int port, const std::string& user)> ConfigFor;

    // `locations`: configuration text added inside the server (Location
    // sections and directives of the module); `mpm`: the processing module.
    ApacheProcess(const qxcp_test::TempDir& root, const std::string& locations, const std::string& mpm = "prefork")
        : ApacheProcess(root,
                        [&](int port, const std::string& user) {
                            return minimalConfig(root.path(), port, user, locations, mpm);
                        },
                        root.path() + "/apache/run/httpd.pid", root.path() + "/apache/logs/error.log") {}

    // The caller's configuration, which writes its pid file to `pidFile`
    // and its error log to `errorLog`; it may listen on further addresses
    // of the same port.
    ApacheProcess(const qxcp_test::TempDir& root, const ConfigFor& configFor, const std::string& pidFile,
                  const std::string& errorLog)
        : m_root(root.path()), m_pidFile(pidFile), m_errorLog(errorLog) {
        // The children run as www-data when the test runs as root.
        chmod(m_root.c_str(), 0755);
        for (const char* d : {"/apache", "/apache/logs", "/apache/run", "/docs", "/var", "/var/qxcp",
                              "/var/qxcp/ipc", "/var/qxcp/upload", "/curl"})
            mkdir((m_root + d).c_str(), 0755);
        chmod((m_root + "/var/qxcp/upload").c_str(), 0700);
        std::string user;
        if (geteuid() == 0) {
            if (struct passwd* pw = getpwnam("www-data")) {
                chown((m_root + "/var/qxcp/upload").c_str(), pw->pw_uid, pw->pw_gid);
                user = "User www-data\nGroup www-data\n";
            }
        }
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
            m_port = freePort();
            qxcp_test::write_file(m_root + "/apache/httpd.conf", configFor(m_port, user));
            start();
        }
    }

    ~ApacheProcess() { stop(); }

    int port() const { return m_port; }
    bool running() const { return m_pid > 0; }
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }
    std::string errorLog() const { return qxcp_test::read_file(m_errorLog); }
    std::string stderrLog() const { return qxcp_test::read_file(m_root + "/apache/logs/stderr.log"); }
    std::string uploadDir() const { return m_root + "/var/qxcp/upload"; }
    std::string docs() const { return m_root + "/docs"; }

    // curl with the given extra arguments against `path` at `host`.
    HttpResult curl(const std::string& path, const std::vector<std::string>& extra = {},
                    const std::string& host = "127.0.0.1") const {
        const std::string dir = m_root + "/curl/";
        std::vector<std::string> args = {"curl", "-s", "-g", "--max-time", "30", "-D", dir + "headers", "-o",
                                         dir + "body"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url(path, host));
        unlink((dir + "headers").c_str());
        unlink((dir + "body").c_str());
        HttpResult r;
        r.exitCode = runProgram(args, dir + "out", dir + "err");
        r.body = qxcp_test::read_file(dir + "body");
        std::string head = qxcp_test::read_file(dir + "headers");
        size_t pos = 0;
        bool first = true;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            pos = end + 2;
            if (first) {
                size_t sp = line.find(' ');
                r.statusLine = sp == std::string::npos ? line : line.substr(sp + 1);
                r.status = std::atoi(r.statusLine.c_str());
                first = false;
            } else if (line.empty()) {
                first = true;  // a further response (after a 100 Continue)
            } else {
                size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                size_t v = line.find_first_not_of(' ', colon + 1);
                r.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
            }
        }
        return r;
    }

private:
    static std::string minimalConfig(const std::string& root, int port, const std::string& user,
                                     const std::string& locations, const std::string& mpm) {
        const std::string modules = "/usr/lib/apache2/modules/";
        return "ServerRoot " + root + "/apache\n" + "ServerName 127.0.0.1\n" + "Listen 127.0.0.1:" +
               std::to_string(port) + "\n" + "PidFile " + root + "/apache/run/httpd.pid\n" + "ErrorLog " + root +
               "/apache/logs/error.log\n" + "LogLevel warn\n" + "DefaultRuntimeDir " + root + "/apache/run\n" +
               "LoadModule mpm_" + mpm + "_module " + modules + "mod_mpm_" + mpm + ".so\n" +
               "LoadModule authz_core_module " + modules + "mod_authz_core.so\n" +
               "LoadModule rewrite_module " + modules + "mod_rewrite.so\n" +
               "LoadModule qxcp_module " MOD_QXCP_PATH "\n" + user +
               // One child: what a request meets (its connection, its
               // greeting) does not depend on which child takes it.
               (mpm == "prefork" ? "StartServers 1\nMinSpareServers 1\nMaxSpareServers 1\n"
                                   "ServerLimit 1\nMaxRequestWorkers 1\n"
                                 : "") +
               "Timeout 3\nLimitRequestBody 200000\nRewriteEngine On\n" + "DocumentRoot " + root +
               "/docs\n<Directory " + root + "/docs>\n  Require all granted\n</Directory>\n" + locations;
    }

    void start() {
        unlink(m_pidFile.c_str());
        pid_t pid = fork();
        if (pid == 0) {
            // Apache signals its whole process group when it stops: a group
            // of its own keeps the test out of it.
            setpgid(0, 0);
            setenv("QXCP_ROOT", m_root.c_str(), 1);
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            int err = ::open((m_root + "/apache/logs/stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(err, 2);
            execl("/usr/sbin/apache2", "apache2", "-f", (m_root + "/apache/httpd.conf").c_str(), "-D", "FOREGROUND",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid < 0) return;
        long long end = monotonicMs() + 15000;
        while (monotonicMs() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return;  // it did not start (port taken?)
            // The socket listens before the modules' start-up hooks have
            // run; the pid file is written once they all succeeded.
            struct stat st;
            if (stat(m_pidFile.c_str(), &st) == 0 && portAccepts(m_port)) {
                m_pid = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        long long end = monotonicMs() + 15000;
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (monotonicMs() > end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
    }

    std::string m_root;
    std::string m_pidFile;
    std::string m_errorLog;
    int m_port = -1;
    pid_t m_pid = -1;
};

}  // namespace e2e
