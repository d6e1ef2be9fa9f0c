// ./run.sh itself, run as a user runs it from a tree laid out as the
// source tree: the script, the demo and its data of the source tree, the
// programs and catalogues of this build, and stand-ins of the install and
// build steps, which have nothing to do here. Its root is the test's own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "e2e/demo_panel.h"
#include "support/temp_dir.h"

namespace {

using panel_test::has;

struct ScriptRun {
    int status;
    std::string out;
    std::string err;
};

// A port of 127.0.0.1 held by the test, as another server would hold it.
class HeldPort {
public:
    HeldPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~HeldPort() { ::close(m_fd); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = -1;
};

class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        for (const char* sub : {"/scripts", "/build/share/locale", "/tests/fixtures/agent", "/root"})
            ASSERT_EQ(0, system(("mkdir -p '" + tree + sub + "'").c_str()));
        ASSERT_EQ(0, symlink(QXCP_SOURCE_DIR "/run.sh", (tree + "/run.sh").c_str()));
        ASSERT_EQ(0, symlink(QXCP_SOURCE_DIR "/demo", (tree + "/demo").c_str()));
        ASSERT_EQ(0, symlink(QXCP_SOURCE_DIR "/tests/fixtures/agent/demo.xml",
                             (tree + "/tests/fixtures/agent/demo.xml").c_str()));
        ASSERT_EQ(0, symlink(demo_test::binDir().c_str(), (tree + "/build/bin").c_str()));
        ASSERT_TRUE(qxcp_test::compileCatalogues(tree + "/build/share/locale"));
        for (const char* step : {"/scripts/deps.sh", "/scripts/build.sh"}) {
            qxcp_test::write_file(tree + step, "#!/bin/sh\nexit 0\n");
            ASSERT_EQ(0, chmod((tree + step).c_str(), 0755));
        }
    }

    void TearDown() override { run({}, "stop"); }

    // ./run.sh [arg] under the test's root with the environment `env`
    // ("NAME=value") besides.
    ScriptRun run(const std::vector<std::string>& env, const std::string& arg = "") {
        std::vector<std::string> args = {"env", "QXCP_ROOT=" + root};
        args.insert(args.end(), env.begin(), env.end());
        args.push_back(tree + "/run.sh");
        if (!arg.empty()) args.push_back(arg);
        ScriptRun r;
        r.status = e2e::runProgram(args, dir.file("out"), dir.file("err"));
        r.out = qxcp_test::read_file(dir.file("out"));
        r.err = qxcp_test::read_file(dir.file("err"));
        return r;
    }

    // The processes whose command line names the root: the agent, the
    // daemon and Apache, and whatever they started. A stopped program's
    // children may take a moment to end after it.
    std::vector<std::string> leftUnderRoot() {
        std::vector<std::string> left;
        for (int tries = 0; tries < 100; ++tries) {
            left.clear();
            DIR* proc = opendir("/proc");
            if (!proc) return {"cannot read /proc"};
            while (struct dirent* entry = readdir(proc)) {
                const std::string pid = entry->d_name;
                if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
                std::string command = qxcp_test::read_file("/proc/" + pid + "/cmdline");
                for (char& c : command)
                    if (c == '\0') c = ' ';
                if (has(command, root + "/")) left.push_back(pid + ": " + command);
            }
            closedir(proc);
            if (left.empty()) break;
            usleep(100 * 1000);
        }
        return left;
    }

    qxcp_test::TempDir dir;
    const std::string tree = dir.path() + "/tree";
    const std::string root = dir.path() + "/root";
};

// Whichever program fails to start, run.sh stops what it had started
// itself, says so, and quotes what the failing program logged in this
// attempt only; each case runs twice under the same root with a different
// cause, so the first attempt's lines are in the logs the second quotes.
// Once the cause is gone, the next attempt starts the panel.
TEST_F(RunScript, AFailedStartStopsWhatItStartedAndQuotesItsOwnLogLines) {
    const HeldPort firstPort, secondPort;
    ASSERT_GT(firstPort.port(), 0);
    ASSERT_GT(secondPort.port(), 0);
    const std::string config = root + "/etc/qxcp/qxcpcon.conf";
    struct Attempt {
        const char* what;
        std::vector<std::string> env;
        std::string broken;    // a kept daemon configuration that does not parse
        std::string failure;   // run.sh's line for it
        std::string cause;     // a line of this attempt's log
        std::string earlier;   // the earlier attempt's, not quoted again
        std::string stopped;   // what it stopped, or empty
    } attempts[] = {
        {"agent without its data", {"QXCP_FIXTURE=" + root + "/first-missing.xml"}, "", "qxagent did not start",
         "first-missing.xml", "", ""},
        {"agent without its data again", {"QXCP_FIXTURE=" + root + "/second-missing.xml"}, "",
         "qxagent did not start", "second-missing.xml", "first-missing.xml", ""},
        {"daemon with a broken configuration", {}, "<qxcpcon><first-broken>", "qxcpd did not start", "first-broken",
         "", "stopped what this attempt had started: qxagent"},
        {"daemon with a broken configuration again", {}, "<qxcpcon><second-broken>", "qxcpd did not start",
         "second-broken", "first-broken", "stopped what this attempt had started: qxagent"},
        {"web server's port taken", {"PORT=" + std::to_string(firstPort.port())}, "", "apache2 did not start",
         "127.0.0.1:" + std::to_string(firstPort.port()), "",
         "stopped what this attempt had started: qxcpd, qxagent"},
        {"web server's port taken again", {"PORT=" + std::to_string(secondPort.port())}, "", "apache2 did not start",
         "127.0.0.1:" + std::to_string(secondPort.port()), "127.0.0.1:" + std::to_string(firstPort.port()),
         "stopped what this attempt had started: qxcpd, qxagent"},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.what);
        if (!a.broken.empty()) {
            ASSERT_EQ(0, system(("mkdir -p '" + root + "/etc/qxcp'").c_str()));
            qxcp_test::write_file(config, a.broken);
            // Newer than the template, so run.sh keeps it as a user's own.
            const struct utimbuf later = {time(nullptr) + 3600, time(nullptr) + 3600};
            ASSERT_EQ(0, utime(config.c_str(), &later));
        }
        const ScriptRun r = run(a.env);
        unlink(config.c_str());
        EXPECT_NE(0, r.status) << r.out << r.err;
        EXPECT_TRUE(has(r.err, a.failure)) << r.err;
        EXPECT_TRUE(has(r.err, a.cause)) << r.err;
        if (!a.earlier.empty()) {
            EXPECT_FALSE(has(r.err, a.earlier)) << r.err;
        }
        EXPECT_TRUE(has(r.err, "the panel did not start")) << r.err;
        if (!a.stopped.empty()) {
            EXPECT_TRUE(has(r.err, a.stopped)) << r.err;
        }
        // Nothing is left, so there is nothing to tell to stop.
        EXPECT_FALSE(has(r.err, "still running")) << r.err;
        EXPECT_EQ(std::vector<std::string>{}, leftUnderRoot()) << r.err;
    }

    const int port = e2e::freePort();
    const ScriptRun started = run({"PORT=" + std::to_string(port)});
    EXPECT_EQ(0, started.status) << started.out << started.err;
    EXPECT_TRUE(has(started.out, "the panel is running under " + root)) << started.out;
    EXPECT_TRUE(has(started.out, "http://127.0.0.1:" + std::to_string(port) + "/cp/")) << started.out;
    EXPECT_TRUE(has(started.out, "stop them with: QXCP_ROOT=" + root + " ./run.sh stop")) << started.out;
    EXPECT_TRUE(e2e::portAccepts(port));
    const ScriptRun stopped = run({}, "stop");
    EXPECT_EQ(0, stopped.status) << stopped.out << stopped.err;
    EXPECT_EQ(std::vector<std::string>{}, leftUnderRoot()) << stopped.out;
}

// A start that finds a program of an earlier start still running and fails
// leaves that program be, and says how to stop it.
TEST_F(RunScript, AFailedStartNamesWhatAnEarlierStartLeftRunning) {
    const HeldPort taken;
    ASSERT_GT(taken.port(), 0);
    const int port = e2e::freePort();
    ASSERT_EQ(0, run({"PORT=" + std::to_string(port)}).status);
    // The web server stopped alone, as after a reboot of it.
    const std::string apachePid = qxcp_test::read_file(root + "/var/run/apache2.pid");
    ASSERT_FALSE(apachePid.empty());
    ASSERT_EQ(0, system(("/usr/sbin/apache2 -f '" + root + "/etc/apache2/httpd.conf' -k stop").c_str()));
    for (int tries = 0; tries < 100 && kill(std::stoi(apachePid), 0) == 0; ++tries) usleep(100 * 1000);

    const ScriptRun r = run({"PORT=" + std::to_string(taken.port())});
    EXPECT_NE(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "apache2 did not start")) << r.err;
    EXPECT_FALSE(has(r.err, "stopped what this attempt had started")) << r.err;
    EXPECT_TRUE(has(r.err, "still running under " + root + ": qxcpd (pid ")) << r.err;
    EXPECT_TRUE(has(r.err, "qxagent (pid ")) << r.err;
    EXPECT_TRUE(has(r.err, "stop them with: QXCP_ROOT=" + root + " ./run.sh stop")) << r.err;
}

}  // namespace
