// Detaching without losing the outcome of the start: the started process
// exits with 0 only once the daemon says it serves.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "detached_start.h"
#include "support/temp_dir.h"

namespace {

enum class Daemon { Serves, FailsQuietly, Dies };

// Runs a starter process that detaches a daemon behaving as told; the
// starter's exit status, and whether its failure step ran.
int start_detached(Daemon behaviour, const std::string& marker, bool* failureStepRan) {
    const pid_t starter = fork();
    if (starter == 0) {
        DetachedStart start;
        if (start.detach([&] { std::ofstream(marker) << "failed"; }) != 0) _exit(2);
        // The daemon.
        if (behaviour == Daemon::Serves) start.started();
        if (behaviour == Daemon::FailsQuietly) start.close();
        if (behaviour == Daemon::Dies) kill(getpid(), SIGKILL);
        _exit(0);
    }
    int status = -1;
    waitpid(starter, &status, 0);
    *failureStepRan = access(marker.c_str(), F_OK) == 0;
    unlink(marker.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DetachedStartTest, TheStarterExitsWithTheDaemonsOutcome) {
    qxcp_test::TempDir root;
    const std::string marker = root.path() + "/failed";
    struct Case {
        Daemon behaviour;
        int status;
        bool failureStep;
    } cases[] = {
        {Daemon::Serves, 0, false},
        {Daemon::FailsQuietly, 1, true},
        {Daemon::Dies, 1, true},
    };
    for (const Case& c : cases) {
        bool ran = false;
        EXPECT_EQ(c.status, start_detached(c.behaviour, marker, &ran)) << static_cast<int>(c.behaviour);
        EXPECT_EQ(c.failureStep, ran) << static_cast<int>(c.behaviour);
    }
}

}  // namespace
