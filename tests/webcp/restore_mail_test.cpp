// The password-restore mail: only a plain address becomes a header, no
// part of a profile adds a header line, and the mail command runs without
// a shell with the one argument "-t", its failures told and never hanging
// or ending the process; at its time-out it ends with everything it
// started, and sent apart it holds the caller for nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fstream>
#include <string>
#include <vector>

#include "restore_mail.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

TEST(RestoreMail, OnlyAPlainAddressBecomesARecipient) {
    for (const char* plain : {"webmaster@ct101.example.com", "a.b+c@d", "x_y-z@host.example"})
        EXPECT_TRUE(isPlainMailAddress(plain)) << plain;
    for (const std::string& other : std::vector<std::string>{
             "", "nobody", "@example.com", "a@", "a@@b", "a@b@c", "a b@c", "a@b\nBcc: evil@example.com",
             "a@b\r\nBcc: evil@example.com", "a@b, evil@example.com", "a@b;evil@example.com", "<a@b>", "\"a\"@b",
             "a@b\t", std::string(250, 'a') + "@b.example"})
        EXPECT_FALSE(isPlainMailAddress(other)) << other;
}

// The headers are the fixed ones and the recipient's; a user name with
// line breaks stays in the body, on its line.
TEST(RestoreMail, TheMessageHasItsOwnHeadersOnly) {
    const std::string message = restoreMailMessage("jdoe@example.com", "jdoe\nBcc: evil@example.com\r\n",
                                                   "http://127.0.0.1/cp/set-password?RestoreToken=ab", 30);
    const std::string head = message.substr(0, message.find("\n\n") + 1);
    EXPECT_EQ("To: jdoe@example.com\nSubject: Set a new password for the panel\nMIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n"
              "Auto-Submitted: auto-generated\n",
              head);
    EXPECT_EQ(std::string::npos, message.find("\nBcc:")) << message;
    EXPECT_NE(std::string::npos, message.find("\"jdoeBcc: evil@example.com\"")) << message;
    EXPECT_NE(std::string::npos, message.find("\nhttp://127.0.0.1/cp/set-password?RestoreToken=ab\n")) << message;
    EXPECT_NE(std::string::npos, message.find("within 30 minutes")) << message;
    EXPECT_EQ("", restoreMailMessage("a@b\nBcc: evil@example.com", "jdoe", "http://x/", 30));
}

class MailCommand : public ::testing::Test {
protected:
    // An executable script of the test's directory.
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir.file(name);
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0700);
        return path;
    }

    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log{dir};
};

// The command gets "-t" and nothing else, whatever its path holds, and the
// whole message on its input.
TEST_F(MailCommand, RunsTheCommandWithoutAShell) {
    const std::string args = dir.file("args"), input = dir.file("input");
    const std::string command =
        script("send mail;touch x", "printf '%s|' \"$@\" > '" + args + "'\ncat > '" + input + "'\n");
    const std::string message = "To: a@b\n\n" + std::string(200000, 'x') + "\n";
    EXPECT_EQ(0, sendMail(command, message, 10)) << log.text();
    EXPECT_EQ("-t|", qxcp_test::read_file(args));
    EXPECT_EQ(message, qxcp_test::read_file(input));
    struct stat st;
    EXPECT_NE(0, stat(dir.file("x").c_str(), &st));
}

TEST_F(MailCommand, AFailingCommandIsToldAndNothingHangs) {
    const std::string message = "To: a@b\n\n" + std::string(1 << 20, 'x') + "\n";
    const struct {
        const char* what;
        std::string command;
        const char* line;
    } cases[] = {
        {"exits 3", script("three", "cat > /dev/null\nexit 3\n"), "exit status 3"},
        {"reads nothing", script("deaf", "exit 0\n"), "not taken whole"},
        {"outlives its time", script("slow", "cat > /dev/null\nexec sleep 30\n"), "did not end within 1 s"},
        {"never reads", script("stuck", "exec sleep 30\n"), "did not end within 1 s"},
        {"missing", dir.file("missing"), "cannot run the mail command"},
        {"relative", "sendmail", "no absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        EXPECT_EQ(-1, sendMail(c.command, message, 1));
        EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
    }
}

// Whether a process has ended (or ended and waits to be reaped), within
// a few seconds.
bool endsSoon(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        const std::string stat = qxcp_test::read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 4, ") Z ") == 0) return true;
        usleep(50000);
    }
    return false;
}

// The command's own children end with it at the time-out.
TEST_F(MailCommand, ATimeOutEndsTheCommandsWholeProcessGroup) {
    const std::string pid = dir.file("pid");
    const std::string command = script("forks", "cat > /dev/null\nsleep 600 &\necho $! > '" + pid + "'\nwait\n");
    EXPECT_EQ(-1, sendMail(command, "To: a@b\n\nx\n", 1));
    const pid_t child = std::atoi(qxcp_test::read_file(pid).c_str());
    ASSERT_GT(child, 0) << log.text();
    EXPECT_TRUE(endsSoon(child)) << "the command's child outlived its time-out";
}

// Sent apart, the mail leaves the caller at once, with no child of its
// own to wait for, while the command runs out its time elsewhere.
TEST_F(MailCommand, AMailSentApartHoldsTheCallerForNothing) {
    const std::string input = dir.file("input");
    const std::string command = script("hangs", "cat > '" + input + "'\nexec sleep 600\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, sendMailApart(command, "To: a@b\n\nhello\n", 3, "sent"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    errno = 0;
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
    for (int i = 0; i < 200 && log.text().find("did not end within 3 s") == std::string::npos; ++i) usleep(50000);
    EXPECT_NE(std::string::npos, log.text().find("did not end within 3 s")) << log.text();
    EXPECT_EQ("To: a@b\n\nhello\n", qxcp_test::read_file(input));
}

}  // namespace
