// The daemon's process shell: its pid file and what it reads of /proc.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "pid_file.h"
#include "process_stat.h"
#include "support/temp_dir.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PidFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        mkdir((root.path() + "/var").c_str(), 0755);
        mkdir((root.path() + "/var/run").c_str(), 0755);
    }
    void TearDown() override { unsetenv("QXCP_ROOT"); }
    qxcp_test::TempDir root;
};

TEST_F(PidFileTest, HoldsExactlyThePidAfterALongerEarlierContent) {
    const std::string path = pid_file_path();
    EXPECT_EQ(root.path() + "/var/run/qxcpd.pid", path);
    { std::ofstream(path) << "1234567890123\n"; }
    int fd = lock_pid_file();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, write_pid(fd));
    EXPECT_EQ(std::to_string(getpid()), read_file(path));
    EXPECT_EQ(0, unlock_pid_file(fd));
    EXPECT_EQ(std::to_string(getpid()), read_file(path)) << "the file stays after unlocking";
}

TEST_F(PidFileTest, NewFileIsGroupReadableOnly) {
    mode_t old = umask(0);
    int fd = lock_pid_file();
    umask(old);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(0, stat(pid_file_path().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    unlock_pid_file(fd);
}

TEST_F(PidFileTest, SecondInstanceIsRefusedAndLeavesTheContent) {
    int fd = lock_pid_file();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, write_pid(fd));
    // Another process (flock locks are per open file, so a second open in
    // this process would conflict too; a child shows the real case).
    pid_t child = fork();
    if (child == 0) _exit(lock_pid_file() == -1 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::to_string(getpid()), read_file(pid_file_path()));
    unlock_pid_file(fd);
    // Once released, the next instance gets it.
    int again = lock_pid_file();
    EXPECT_GE(again, 0);
    unlock_pid_file(again);
}

TEST(ProcStatTest, ReadsStatusLinesAndRefusesOverlongOrBrokenOnes) {
    qxcp_test::TempDir dir;
    struct Case {
        const char* line;
        int rc;
        const char* command;
        char state;
        int ppid, pgrp, session;
    } cases[] = {
        {"42 (qxcpd) S 1 42 42 0 -1 4194560", 0, "qxcpd", 'S', 1, 42, 42},
        {"7 (a b c) R 6 5 4", 0, "a b c", 'R', 6, 5, 4},
        {"8 (abcdefghijklmn) Z 1 2 3", 0, "abcdefghijklmn", 'Z', 1, 2, 3},  // 14 characters
        {"9 (abcdefghijklmno) S 1 2 3", -1, "", 0, 0, 0, 0},                // 15: skipped
        {"10 qxcpd S 1 2 3", -1, "", 0, 0, 0, 0},
        {"11 (x", -1, "", 0, 0, 0, 0},
        {"", -1, "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string path = dir.write("stat", c.line);
        ProcStat st;
        EXPECT_EQ(c.rc, read_proc_stat(path.c_str(), st)) << c.line;
        if (c.rc != 0) continue;
        EXPECT_STREQ(c.command, st.command) << c.line;
        EXPECT_EQ(c.state, st.state);
        EXPECT_EQ(c.ppid, st.ppid);
        EXPECT_EQ(c.pgrp, st.pgrp);
        EXPECT_EQ(c.session, st.session);
    }
    ProcStat st;
    EXPECT_EQ(-1, read_proc_stat(dir.file("missing").c_str(), st));
}

TEST(ProcStatTest, OwnStatusMatchesTheProcess) {
    ProcStat st;
    // A name of 15 characters, the kernel's longest, is longer than the
    // reading takes.
    prctl(PR_SET_NAME, "shelltest-named");
    EXPECT_EQ(-1, read_proc_stat("/proc/self/stat", st));
    prctl(PR_SET_NAME, "shelltest");
    ASSERT_EQ(0, read_proc_stat("/proc/self/stat", st));
    EXPECT_EQ(getpid(), st.pid);
    EXPECT_EQ(getppid(), st.ppid);
    EXPECT_EQ(getsid(0), st.session);
}

// The shutdown scan signals exactly the selected processes, and the reaper
// kills a child that ignores SIGTERM once the grace period is over.
TEST(ProcStatTest, SignalsSelectedChildrenAndReapsThemAll) {
    pid_t obedient = fork();
    if (obedient == 0) {
        prctl(PR_SET_NAME, "obedient");
        for (;;) pause();
    }
    pid_t stubborn = fork();
    if (stubborn == 0) {
        prctl(PR_SET_NAME, "stubborn");
        signal(SIGTERM, SIG_IGN);
        for (;;) pause();
    }
    usleep(100 * 1000);  // let the second child ignore SIGTERM first
    const pid_t self = getpid();
    int signalled = signal_processes(SIGTERM, [self](const ProcStat& p) { return p.ppid == self; });
    EXPECT_EQ(2, signalled);
    reap_all_children(1);
    EXPECT_EQ(-1, kill(obedient, 0));
    EXPECT_EQ(-1, kill(stubborn, 0));
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "no child left";
}

}  // namespace
