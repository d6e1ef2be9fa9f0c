/*
 * Checks that a guard opens a check point in the calling thread's profile and, on leaving its
 * scope, writes one line to mainLog with the elapsed time, followed by two process times when
 * these can be read. The tests read the log back and match its lines. The log, the profiling
 * switch and failRusage are shared by the whole process, so the fixture resets them after each
 * test.
 */
#include "time_profile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger.h"

// The process times are read through getrusage; the test binary's own
// definition stands in for libc's so a failing read can be provoked.
static bool failRusage = false;

// Goes straight to the kernel, since calling getrusage by name here would recurse. EFAULT is the
// source of the "Bad address" text expected in the log.
extern "C" int getrusage(int who, struct rusage* usage) {
    if (failRusage) {
        errno = EFAULT;
        return -1;
    }
    return static_cast<int>(syscall(SYS_getrusage, who, usage));
}

namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Two capture groups, seconds and a seven-digit fraction, so groups 1 and 2 of a matched line are
// its elapsed time.
const char* const TIME = R"((\d+)\.(\d{7}))";

// Profile lines go to mainLog; the fixture points it at a file of its own.
class TimeProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array.
        char tmpl[] = "/tmp/qxcp_profile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        logPath = dir + "/main.log";
        savedFlags = mainLog.flags();
        mainLog.setFlags(QXCPLogger::TO_FILE);
        ASSERT_EQ(mainLog.open(logPath), 0);
        qxcp_set_profiling_enabled(true);
    }
    void TearDown() override {
        qxcp_set_profiling_enabled(false);
        // Cleared here as well, so a test that stops early can't make later reads fail.
        failRusage = false;
        mainLog.close();
        mainLog.setFlags(savedFlags);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string dir, logPath;
    int savedFlags = 0;
};

TEST_F(TimeProfileTest, OffWritesNothingAndLeavesProfileAlone) {
    qxcp_set_profiling_enabled(false);
    // Compared with the count before the guard, not with 0, because the thread's profile outlives
    // a single test.
    size_t open = QXCPTimeProfilePrototype::current().openCount();
    {
        QXCPTimeCheckPointGuard guard("off");
        EXPECT_EQ(QXCPTimeProfilePrototype::current().openCount(), open);
    }
    EXPECT_TRUE(read_lines(logPath).empty());
}

TEST_F(TimeProfileTest, LineFormatAndNestedGuardsInnerFirst) {
    {
        QXCPTimeCheckPointGuard outer("doc:/var/xsl/screens/index.xsl");
        {
            QXCPTimeCheckPointGuard inner("inner");
            EXPECT_EQ(QXCPTimeProfilePrototype::current().openCount(), 2u);
            usleep(20000);
        }
        // Switching profiling off affects only later guards.
        qxcp_set_profiling_enabled(false);
    }
    EXPECT_EQ(QXCPTimeProfilePrototype::current().openCount(), 0u);
    std::vector<std::string> lines = read_lines(logPath);
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex(std::string("^time_profile:inner:") + TIME + ":" + TIME + ":" + TIME + "$")))
        << lines[0];
    // The padded fraction makes joining the parts valid: "0" and "0200000" read as 0.02, the 20000
    // microseconds slept.
    double elapsed = std::stod(m[1].str() + "." + m[2].str());
    EXPECT_GE(elapsed, 0.02);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(std::string("^time_profile:doc:/var/xsl/screens/index\\.xsl:") + TIME + ":" + TIME + ":" +
                             TIME + "$")))
        << lines[1];
}

TEST_F(TimeProfileTest, FinishWritesOnceAndOnlyForOpenPoints) {
    QXCPTimeProfilePrototype& profile = QXCPTimeProfilePrototype::current();
    QXCPTimeCheckPoint point = profile.start("twice");
    // A copy keeps the sequence number, so finishing it closes the original's point too and the
    // next finish writes nothing.
    QXCPTimeCheckPoint copy = point;
    EXPECT_EQ(copy.sequence(), point.sequence());
    EXPECT_GT(QXCPTimeCheckPoint("later").sequence(), point.sequence());

    profile.finish(copy);
    profile.finish(point);
    profile.finish(QXCPTimeCheckPoint("never started"));
    std::vector<std::string> lines = read_lines(logPath);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("time_profile:twice:", 0), 0u);
}

TEST_F(TimeProfileTest, EachThreadHasItsOwnProfile) {
    QXCPTimeCheckPoint point = QXCPTimeProfilePrototype::current().start("main thread");
    std::thread other([&] {
        EXPECT_EQ(QXCPTimeProfilePrototype::current().openCount(), 0u);
        QXCPTimeProfilePrototype::current().finish(point);  // not this thread's point
        // Ends with the lambda, so its line is in the log before join returns.
        QXCPTimeCheckPointGuard guard("worker");
    });
    other.join();
    std::vector<std::string> lines = read_lines(logPath);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("time_profile:worker:", 0), 0u);
    // The worker's attempt left this point open in the main thread's profile, so finishing it here
    // adds the second line.
    QXCPTimeProfilePrototype::current().finish(point);
    EXPECT_EQ(read_lines(logPath).size(), 2u);
}

TEST_F(TimeProfileTest, UnreadableProcessTimesEndTheLineAfterElapsed) {
    QXCPTimeOfDay user, system;
    failRusage = true;
    EXPECT_EQ(get_process_times(user, system), -1);
    {
        QXCPTimeCheckPointGuard guard("no cpu");
    }
    failRusage = false;
    std::vector<std::string> lines = read_lines(logPath);
    // The direct call logs one failure and the guard the other two, which puts the profile line at
    // index 3.
    ASSERT_EQ(lines.size(), 4u);  // three failed reads, then the profile line
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("^int get_process_times\\(QXCPTimeOfDay&, QXCPTimeOfDay&\\) at "
                                                      "time_profile\\.cpp:\\d+ : getrusage error is Bad address\\.$")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(std::string("^time_profile:no cpu:") + TIME + "$"))) << lines[3];

    EXPECT_EQ(get_process_times(user, system), 0);
    EXPECT_GE(user.seconds(), 0);
    EXPECT_EQ(user.fraction() % 10, 0);
}

}  // namespace
