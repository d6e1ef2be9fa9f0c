// The summary operator's cost per container: for each count of containers
// the stand-in agent starts with a fixture of that many (made by
// make_fixture.py beforehand), the daemon beside it, and the demo
// administrator asks get_env_summary of everything ROUNDS times. Prints the
// median time of one summary, its cost per container and that cost's ratio
// to the smallest count's: a ratio that grows with the count would show a
// step that is not linear.
//
//   bench_summary FIXTURE_DIR COUNT...   (FIXTURE_DIR/COUNT.xml each)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/daemon_process.h"
#include "support/temp_dir.h"

namespace {

const char kAdminRealm[] = "5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a";

// The median milliseconds of one get_env_summary for `count` containers;
// negative when a program did not start or an answer was no summary.
double measure(const std::string& fixture, int count) {
    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    if (!agent.start({"--fixture", fixture})) {
        std::fprintf(stderr, "the agent did not start: %s\n", agent.errors().c_str());
        return -1;
    }
    e2e::DaemonProcess daemon{root.path()};
    daemon.writeConfig(daemon.configText());
    if (!daemon.startForeground()) {
        std::fprintf(stderr, "the daemon did not start: %s\n", daemon.errors().c_str());
        return -1;
    }
    e2e::Client web = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
    agent_test::Msg logon(web.ask("<packet type='2' id='logon'><origin>" + web.greeting +
                                      "</origin><target>sessionm</target><data><sessionm><login><name>admin</name>"
                                      "<realm>" + kAdminRealm + "</realm><password>" + agent_test::b64("demo-admin") +
                                      "</password></login></sessionm></data></packet>",
                                  60000));
    const std::string ticket = logon.get() ? agent_test::valueAt(logon.get(), "/data/ticket") : "";
    const std::string ask = "<packet type='2' id='s'><origin>" + web.greeting +
                            "</origin><target>qxcpsummarym</target><session>" + ticket +
                            "</session><data><qxcpsummarym><get_env_summary/></qxcpsummarym></data></packet>";
    const int rounds = std::max(3, 20000 / count);
    std::vector<double> times;
    for (int i = 0; i <= rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        agent_test::Msg reply(web.ask(ask, 120000));
        auto end = std::chrono::steady_clock::now();
        const std::string total =
            reply.get() ? agent_test::valueAt(reply.get(), "/data/qxcpsummarym/summary/ve_summary/total") : "";
        if (total != std::to_string(count)) {
            std::fprintf(stderr, "%d containers: the summary counted \"%s\"\n", count, total.c_str());
            return -1;
        }
        // The first round fills the per-process caches.
        if (i > 0) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_summary FIXTURE_DIR COUNT...\n");
        return 2;
    }
    double base = 0;
    std::printf("%10s %14s %18s %8s\n", "containers", "summary (ms)", "per container (us)", "ratio");
    for (int i = 2; i < argc; ++i) {
        const int count = std::atoi(argv[i]);
        const double ms = measure(std::string(argv[1]) + "/" + argv[i] + ".xml", count);
        if (ms < 0) return 1;
        const double perContainer = ms * 1000.0 / count;
        if (base == 0) base = perContainer;
        std::printf("%10d %14.2f %18.2f %8.2f\n", count, ms, perContainer, perContainer / base);
    }
    return 0;
}
