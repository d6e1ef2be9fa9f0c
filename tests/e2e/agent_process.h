// The real qxagent (QXAGENT_PATH) as a child of the test under a root of
// its own, and blocking clients of it over the local socket, TCP and TLS.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/agent_test_support.h"
#include "qxl/pipe_factory.h"
#include "qxl/socket_pipes.h"
#include "qxl/ssl_pipe.h"
#include "qxl/transport_support.h"

extern char** environ;

namespace e2e {

using agent_test::Msg;

// Sets an environment variable of the test process for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had) {
            setenv(m_name, m_old.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    std::string m_old;
};

// The agent's directory under a root, made for it.
inline std::string agentDir(const std::string& root) {
    std::string dir = root + "/var";
    mkdir(dir.c_str(), 0755);
    dir += "/lib";
    mkdir(dir.c_str(), 0755);
    dir += "/qxagent";
    mkdir(dir.c_str(), 0755);
    return dir;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class AgentProcess {
public:
    explicit AgentProcess(const std::string& root) : m_root(root) { agentDir(root); }
    ~AgentProcess() {
        if (m_pid > 0) kill(m_pid, SIGKILL);
        reap(0);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    std::string socketPath() const { return m_root + "/var/lib/qxagent/qxlnpipe.sock"; }
    pid_t pid() const { return m_pid; }
    int port(const std::string& kind) const { return kind == "tcp" ? m_tcpPort : m_sslPort; }
    std::string errors() const { return qxl_test::readFile(m_root + "/qxagent.err"); }

    // Starts the agent with `args` and the `env` entries ("NAME=value") on
    // top of the test's environment (QXCP_ROOT is the root), and reads its
    // start-up lines: the local socket, then the port of each --tcp and
    // --ssl. True when it serves; false when it ended or said nothing in
    // time (errors() tells why).
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> argStore{QXAGENT_PATH};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QXCP_ROOT=", 10) != 0) envStore.push_back(*e);
        envStore.push_back("QXCP_ROOT=" + m_root);
        envStore.insert(envStore.end(), env.begin(), env.end());
        std::vector<char*> argv, envp;
        for (std::string& a : argStore) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : envStore) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string errFile = m_root + "/qxagent.err";

        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int in = open("/dev/null", O_RDONLY);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        if (m_pid < 0) {
            close(out[0]);
            return false;
        }
        size_t expected = 1;
        for (const std::string& a : args)
            if (a == "--tcp" || a == "--ssl") ++expected;
        // Generous: seeding the demo's data on a busy machine takes seconds,
        // and a quick start costs nothing more.
        std::vector<std::string> lines = readLines(out[0], expected, 20000);
        close(out[0]);
        for (const std::string& line : lines) {
            if (line.compare(0, 9, "tcp port ") == 0) m_tcpPort = std::atoi(line.c_str() + 9);
            if (line.compare(0, 9, "ssl port ") == 0) m_sslPort = std::atoi(line.c_str() + 9);
        }
        return lines.size() == expected && exists(socketPath());
    }

    // Runs the agent to its end (for start-up failures); its exit status.
    int runToEnd(const std::vector<std::string>& args) {
        start(args);
        return reap(3000);
    }

    // Sends the signal and waits (SIGKILL after two seconds); the raw wait
    // status, or -1 when no agent runs.
    int signal(int sig) {
        if (m_pid <= 0) return -1;
        kill(m_pid, sig);
        return reap(2000);
    }

    // Waits at most `ms` for the agent's end, then kills it; the wait status.
    int reap(int ms) {
        if (m_pid <= 0) return -1;
        int status = -1;
        long long end = qxl_test::nowMs() + ms;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (qxl_test::nowMs() >= end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            usleep(2000);
        }
        m_pid = -1;
        return status;
    }

private:
    static std::vector<std::string> readLines(int fd, size_t count, int ms) {
        std::vector<std::string> lines;
        std::string line;
        long long end = qxl_test::nowMs() + ms;
        while (lines.size() < count) {
            long long left = end - qxl_test::nowMs();
            struct pollfd pfd = {fd, POLLIN, 0};
            char c;
            if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) != 1 || read(fd, &c, 1) != 1) break;
            if (c != '\n') {
                line += c;
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        return lines;
    }

    std::string m_root;
    pid_t m_pid = -1;
    int m_tcpPort = -1;
    int m_sslPort = -1;
};

// A directory "bin" under the root holding the ssh stand-in as "ssh" and
// the agent as "qxagent": first on PATH, it makes an SSH pipe run
// "qxagent --stdio" here. Answers the directory ("" on failure).
inline std::string installSshStandin(const std::string& root) {
    std::string bin = root + "/bin";
    if (mkdir(bin.c_str(), 0755) != 0) return std::string();
    std::string script = qxl_test::readFile(std::string(QXCP_SOURCE_DIR) + "/tests/fixtures/ssh-standin");
    int fd = open((bin + "/ssh").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) return std::string();
    bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    if (close(fd) != 0 || !written || script.empty()) return std::string();
    if (symlink(QXAGENT_PATH, (bin + "/qxagent").c_str()) != 0) return std::string();
    return bin;
}

// A blocking client: connected, its greeting read.
struct Client {
    QXL::QXLEventLoopPipeSP pipe;
    std::string greeting;  // the target of the agent's first message

    static Client connect(const std::string& type, const std::string& address, int port,
                          const QXL::QXLTlsSettings* tls = nullptr) {
        Client c;
        QXL::QXLConnectionInfo where;
        where.setType(type);
        where.setAddress(address);
        where.setPort(port);
        QXL::QXLEventLoopPipeSP pipe = QXL::getPipeFactory().create(type);
        if (tls) static_cast<QXL::QXLSslPipePrototype*>(pipe.get())->setTlsSettings(*tls);
        if (pipe->connect(where) != 0) {
            ADD_FAILURE() << "connect " << type << " " << address << ":" << port << ": " << strerror(errno) << " "
                          << pipe->lastError();
            return c;
        }
        c.pipe = pipe;
        c.greeting = c.greet();
        return c;
    }

    static Client local(const AgentProcess& agent) { return connect("NamedPipe", agent.socketPath(), 0); }

    // Reads the first message; its target, or "<none>" (the wait is generous
    // for a busy machine: a greeting that comes is never late).
    std::string greet() {
        Msg hello(pipe->readMessage(10000));
        return hello.get() ? hello->getTarget() : std::string("<none>");
    }

    // Sends the request (XML text) and reads the next message (null on a
    // time-out or a lost connection, errno telling which).
    QXL::QXLMessage* ask(const std::string& xml, int timeoutMs = 2000) {
        send(xml);
        return pipe->readMessage(timeoutMs);
    }
    void send(const std::string& xml) {
        EXPECT_EQ(0, pipe->writeMessage(agent_test::parseXml(xml))) << strerror(errno);
    }
};

// "ok", or the error code of the answer.
inline std::string codeOf(const QXL::QXLMessage* reply) {
    if (!reply) return std::string("<no answer: ") + strerror(errno) + ">";
    return agent_test::has(reply, "/data/error") ? agent_test::valueAt(reply, "/data/error/code") : std::string("ok");
}

inline std::string ping(const std::string& id = "p1") {
    return agent_test::request("<system><ping/></system>", id);
}

inline std::string systemLogOn(const std::string& user, const std::string& password) {
    return agent_test::request(agent_test::logOn("system", "logon", user, password), "logon");
}

}  // namespace e2e
