// The daemon after large requests: log-ons of 3 MB, one after the other
// and many at once, leave neither its main process nor any of its workers
// holding their memory. A worker forked while large requests wait for one
// does not keep its own copy of them either.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/demo_panel.h"

namespace {

using namespace demo_test;

// The bound each process of the daemon is back under a few seconds after
// the large requests (it starts at about 15 MiB).
const long long kBoundKb = 64 * 1024;

class PanelMemory : public DemoPanel {
protected:
    // The resident memory of the daemon's main process and of each of its
    // workers, in KiB, the main process first.
    std::vector<std::pair<pid_t, long long>> residentKb() const {
        std::vector<pid_t> pids{daemon.pid()};
        std::istringstream children(qxcp_test::read_file("/proc/" + std::to_string(daemon.pid()) + "/task/" +
                                                         std::to_string(daemon.pid()) + "/children"));
        for (pid_t child; children >> child;) pids.push_back(child);
        std::vector<std::pair<pid_t, long long>> sizes;
        for (pid_t pid : pids) {
            std::istringstream status(qxcp_test::read_file("/proc/" + std::to_string(pid) + "/status"));
            for (std::string line; std::getline(status, line);) {
                if (line.compare(0, 6, "VmRSS:") == 0) sizes.emplace_back(pid, std::atoll(line.c_str() + 6));
            }
        }
        return sizes;
    }

    // Waits up to `ms` for every process to be under the bound; a listing
    // of the sizes over it when one stays above. On an idle machine it takes
    // well under a second; a loaded one may still be working through
    // requests the web server has given up on.
    std::string overBoundAfter(int ms) const {
        std::string over;
        e2e::waitFor(
            [&] {
                over.clear();
                for (const auto& size : residentKb()) {
                    if (size.second >= kBoundKb)
                        over += (size.first == daemon.pid() ? "main process " : "worker ") +
                                std::to_string(size.first) + ": " + std::to_string(size.second) + " KiB\n";
                }
                return over.empty();
            },
            ms);
        return over;
    }
};

TEST_F(PanelMemory, LargeLogOnsLeaveNoProcessOfTheDaemonHoldingTheirMemory) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    const std::string body = root.path() + "/large-logon.txt";
    std::ofstream(body) << "LoginUser=" << std::string(3 << 20, 'n') << "&LoginPass=wrong-password";
    const std::vector<std::string> post{"--data-binary", "@" + body};

    for (int i = 0; i < 20; ++i) {
        HttpResult r = apache->curl("/cp/", post);
        ASSERT_EQ(200, r.status) << i << "\n" << textOf(r) << diagnostics();
    }
    EXPECT_EQ("", overBoundAfter(30000)) << "after 20 log-ons one after the other";

    // Most of them wait for a worker, and the pool grows while they wait.
    const std::vector<std::pair<std::string, std::vector<std::string>>> burst(30, {"/cp/", post});
    std::vector<Answer> answers = atOnce(burst);
    int pages = 0;
    for (const Answer& a : answers) pages += a.status == 200;
    EXPECT_GT(pages, 0) << diagnostics();
    EXPECT_EQ("", overBoundAfter(30000)) << "after 30 log-ons at once";

    // The panel goes on as before.
    EXPECT_TRUE(has(logOnAt(kNodeHost, "admin", "demo-admin").body, "Logged on as admin")) << diagnostics();
}

}  // namespace
