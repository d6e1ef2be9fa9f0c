// qxcpd as a service: start in the foreground and as a daemon, its pid
// file, a second instance, failed starts, SIGHUP and SIGTERM, and the
// greeting of the panel socket's clients.
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <functional>

#include <gtest/gtest.h>

#include "e2e/daemon_process.h"
#include "support/temp_dir.h"

namespace {

using e2e::DaemonProcess;

class QxcpdLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(agent.start({"--demo"})) << agent.errors();
        daemon.writeConfig(daemon.configText());
    }
    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path()};
};

TEST_F(QxcpdLifecycle, ForegroundServesUntilSigtermEndsItsSession) {
    ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
    const pid_t pid = daemon.pid();
    EXPECT_EQ(std::to_string(pid), e2e::readText(daemon.pidPath()));
    struct stat st;
    ASSERT_EQ(0, stat(daemon.pidPath().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777 & ~0022u);
    ASSERT_EQ(0, lstat(daemon.socketPath().c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_TRUE(daemon.logHas("qxcpd started"));
    // The shared stylesheet cache the daemon set up (no "cache" section:
    // the default level uses it).
    const std::string heapFile = root.path() + "/var/qxcp/ipc/QXCPCON_XsltCache.shm";
    const std::string lockFile = root.path() + "/var/qxcp/ipc/QXCPCON_XsltCache.mutex";
    ASSERT_TRUE(e2e::exists(heapFile));
    const key_t segmentKey = ftok(heapFile.c_str(), 'Q');
    const key_t semaphoreKey = ftok(lockFile.c_str(), 'Q');
    ASSERT_GE(shmget(segmentKey, 0, 0), 0);

    daemon.signal(SIGTERM);
    int status = daemon.waitLaunched(15000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(daemon.logHas("qxcpd finished"));
    EXPECT_TRUE(e2e::waitFor([&] { return daemon.sessionProcesses().empty(); }, 5000))
        << "a process of the daemon's session outlived it";
    EXPECT_EQ(std::to_string(pid), e2e::readText(daemon.pidPath())) << "the pid file stays";
    EXPECT_EQ(-1, shmget(segmentKey, 0, 0)) << "shared memory segment left behind";
    EXPECT_EQ(-1, semget(semaphoreKey, 0, 0)) << "semaphores left behind";
    EXPECT_FALSE(e2e::exists(heapFile));
    daemon.forget();
}

TEST_F(QxcpdLifecycle, DaemonDetachesAndASecondInstanceIsRefused) {
    ASSERT_TRUE(daemon.startDaemon()) << daemon.errors() << daemon.mainLog();
    const pid_t pid = daemon.pid();
    EXPECT_EQ(pid, getsid(pid)) << "the daemon leads a session of its own";

    // The second instance fails where its starter sees it, and leaves the
    // first one's pid file alone.
    daemon.launch({"-F"});
    int status = daemon.waitLaunched(10000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(0, WEXITSTATUS(status));
    // Refused before it opens the log: the message is on its standard error.
    EXPECT_NE(std::string::npos, daemon.errors().find("another instance of the qxcpd is running. quit"))
        << daemon.errors();
    EXPECT_EQ(std::to_string(pid), e2e::readText(daemon.pidPath()));
    EXPECT_TRUE(e2e::processAlive(pid));

    daemon.signal(SIGTERM);
    EXPECT_TRUE(e2e::waitFor([&] { return !e2e::processAlive(pid); }, 15000));
    EXPECT_TRUE(daemon.waitLog("qxcpd finished"));
    daemon.forget();
}

TEST_F(QxcpdLifecycle, FailedStartsExitNonZeroWithTheirMessage) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string config;
        std::string expected;  // in the error output or the main log
    } cases[] = {
        {"unknown option", {"-x"}, daemon.configText(), "qxcpd [<options>]\n\t-f,--config <file>"},
        {"help", {"--help"}, daemon.configText(), "qxcpd initialization failed."},
        {"debug without a value", {"-d"}, daemon.configText(), "\t-F,--foreground\t\trun in foreground, do not demonize\n"},
        {"broken configuration", {"-F"}, "<qxcpcon><logging>", "Invalid syntax in config file"},
    };
    for (const Case& c : cases) {
        daemon.writeConfig(c.config);
        daemon.launch(c.args);
        int status = daemon.waitLaunched(10000);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_NE(0, WEXITSTATUS(status)) << c.what;
        EXPECT_NE(std::string::npos, (daemon.errors() + daemon.mainLog()).find(c.expected)) << c.what << "\n"
                                                                                            << daemon.errors();
        EXPECT_FALSE(e2e::exists(daemon.socketPath())) << c.what;
    }
}

// Starts that fail once the configuration is read: detached or not, the
// started process exits non-zero, its standard error names the cause and so
// does the log once it is open, and the pid file (holding a pid of an
// earlier run) names no process that does not serve.
TEST_F(QxcpdLifecycle, LaterFailedStartsExitNonZeroDetachedOrNot) {
    const std::string stale = "999999";  // an earlier run's daemon, gone
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string expected;  // on standard error and in the main log
        std::string pidFile;   // what the pid file holds afterwards
        bool logged;           // refused after the log was opened
    } cases[] = {
        {"unknown web server user",
         [&] { daemon.env = {{"QXCP_WEB_USER", "no-such-user-qxcp"}}; },
         "the web server's user no-such-user-qxcp: no such user", "", true},
        {"socket path taken by a directory", [&] { ASSERT_EQ(0, mkdir(daemon.socketPath().c_str(), 0700)); },
         "Cannot listen to " + daemon.socketPath() + ": File exists", "", true},
        {"pid file locked by a running daemon", [] {}, "another instance of the qxcpd is running. quit",
         std::to_string(getpid()), false},
    };
    for (bool foreground : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (foreground ? " (-F)" : " (detached)");
            daemon.env.clear();
            rmdir(daemon.socketPath().c_str());
            unlink((root.path() + "/qxcpd.err").c_str());
            unlink(daemon.mainLogPath().c_str());
            unlink(daemon.pidPath().c_str());
            c.arrange();
            // The locked case: this process plays the running daemon.
            const bool locked = c.pidFile == std::to_string(getpid());
            int held = open(daemon.pidPath().c_str(), O_WRONLY | O_CREAT, 0640);
            ASSERT_GE(held, 0);
            ASSERT_EQ(0, ftruncate(held, 0));
            const std::string before = locked ? c.pidFile : stale;
            ASSERT_EQ(static_cast<ssize_t>(before.size()), write(held, before.data(), before.size()));
            if (locked) {
                ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
            } else {
                close(held);
                held = -1;
            }

            daemon.launch(foreground ? std::vector<std::string>{"-F"} : std::vector<std::string>{});
            int status = daemon.waitLaunched(15000);
            ASSERT_TRUE(WIFEXITED(status)) << what;
            EXPECT_NE(0, WEXITSTATUS(status)) << what;
            const std::string said = daemon.errors() + daemon.mainLog();
            EXPECT_NE(std::string::npos, daemon.errors().find(c.expected)) << what << "\n" << said;
            if (c.logged) EXPECT_TRUE(daemon.logHas(c.expected)) << what << "\n" << said;
            EXPECT_EQ(std::string::npos, said.find("Success.")) << what << "\n" << said;
            EXPECT_EQ(c.pidFile, e2e::readText(daemon.pidPath())) << what;
            if (held >= 0) close(held);
        }
    }
}

TEST_F(QxcpdLifecycle, SocketHeldByAnotherServerFailsTheStart) {
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, daemon.socketPath().c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(listener, 1));

    daemon.launch({"-F"});
    int status = daemon.waitLaunched(15000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(0, WEXITSTATUS(status));
    EXPECT_TRUE(daemon.logHas("Cannot listen to ")) << daemon.mainLog();
    EXPECT_TRUE(daemon.logHas("qxcpd finished"));
    close(listener);
}

TEST_F(QxcpdLifecycle, ClientsAreGreetedWithNumbersNeverReused) {
    ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
    {
        e2e::Client first = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
        e2e::Client second = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
        EXPECT_EQ("webclient1", first.greeting);
        EXPECT_EQ("webclient2", second.greeting);
    }
    e2e::Client third = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
    EXPECT_EQ("webclient3", third.greeting);
}

TEST_F(QxcpdLifecycle, SighupRereadsTheConfigurationAndKeepsItWhenBroken) {
    daemon.writeConfig(daemon.configText(DaemonProcess::defaultSections(), 7));
    ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();

    daemon.writeConfig("<qxcpcon><logging>");
    daemon.signal(SIGHUP);
    EXPECT_TRUE(daemon.waitLog("invalid configuration file format " + daemon.configPath()));

    // A valid file without pool settings (the debug level is on): the
    // reload reaches the director, which says what it misses.
    daemon.writeConfig(daemon.configText("", 7));
    daemon.signal(SIGHUP);
    EXPECT_TRUE(daemon.waitLog("there is no operators section in qxcpd config file")) << daemon.mainLog();

    e2e::Client client = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
    EXPECT_EQ("webclient1", client.greeting) << "still serving";
}

}  // namespace
