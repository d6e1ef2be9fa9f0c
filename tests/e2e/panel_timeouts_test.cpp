// The demo panel when the agent stalls or fails and when clients are slow:
// a page ends at its request's time-out with the error page and the log
// says which agent call went unanswered; a container page whose lookup
// failed is an error, not a refusal; clients that send their requests a
// byte at a time cannot hold every Apache process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/demo_panel.h"

namespace {

using namespace demo_test;

const char kCt103[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03";

class PanelTimeouts : public DemoPanel {
protected:
    // The demo with the pools' time-out for one request cut to `seconds`.
    void startWithProcessTimeout(int seconds) {
        configEdits = {{"<timeout_process>30</timeout_process>",
                        "<timeout_process>" + std::to_string(seconds) + "</timeout_process>"}};
        startDemo();
    }

    std::string ticketOf(const std::string& user, const std::string& password) {
        return cookieValue(logOnAt(kNodeHost, user, password), "qxcpSession");
    }

    HttpResult get(const std::string& path, const std::string& ticket) {
        return apache->curl(path, {"-b", "qxcpSession=" + ticket});
    }

    // The page and how long it took, in milliseconds.
    HttpResult timedGet(const std::string& path, const std::string& ticket, long long* ms) {
        const long long start = e2e::monotonicMs();
        HttpResult r = get(path, ticket);
        *ms = e2e::monotonicMs() - start;
        return r;
    }
};

// The agent stopped in its tracks until the end of the scope.
struct StoppedAgent {
    explicit StoppedAgent(pid_t agent) : pid(agent) { stopped = kill(pid, SIGSTOP) == 0; }
    ~StoppedAgent() {
        if (stopped) kill(pid, SIGCONT);
    }
    pid_t pid;
    bool stopped;
};

TEST_F(PanelTimeouts, APageWaitingOnAStalledAgentEndsAtItsTimeOutWithTheErrorPage) {
    ASSERT_NO_FATAL_FAILURE(startWithProcessTimeout(3));
    const std::string admin = ticketOf("admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();

    {
        StoppedAgent stall(agent.pid());
        ASSERT_TRUE(stall.stopped);
        long long took = 0;
        HttpResult page = timedGet("/cp/", admin, &took);
        EXPECT_EQ(500, page.status) << textOf(page) << diagnostics();
        EXPECT_TRUE(has(page.body, "<h1 id=\"error\">")) << textOf(page);
        // Three seconds, and more on a busy machine; never the minute
        // Apache waits for the daemon.
        EXPECT_LT(took, 20000) << textOf(page);
        // The log names the call the agent left unanswered, and why the
        // page failed.
        const std::string log = daemon.mainLog();
        EXPECT_TRUE(has(log, "qxa:sessionm/get_values:")) << log;
        EXPECT_TRUE(has(log, "no answer from the agent within")) << log;
        EXPECT_TRUE(has(log, "could not be read from the agent: 307")) << log;
    }

    // The agent back, the same session's pages answer again.
    HttpResult again = get("/cp/", admin);
    EXPECT_EQ(200, again.status) << textOf(again) << diagnostics();
}

// A lookup of the container that failed says nothing about what the
// session may see: the page fails (500) rather than refusing (403), whether
// the agent answered an error, nothing in time, or a pager answer without
// its row set or with the pager's own error; a container the session
// cannot see still gets the refusal. The list of containers likewise fails
// rather than showing an empty list.
TEST_F(PanelTimeouts, AContainerPageWhoseLookupFailedIsAnErrorNotARefusal) {
    ASSERT_NO_FATAL_FAILURE(startWithProcessTimeout(3));
    const std::string admin = ticketOf("admin", "demo-admin");
    ASSERT_FALSE(admin.empty()) << diagnostics();
    const std::string page = "/cp/container?eid=" + std::string(kCt103);

    for (const std::string& asked : {page, std::string("/cp/containers")}) {
        for (const char* fault : {"once error pager/select 1 the pager failed", "once drop pager/select",
                                  "once strip pager/select pager/row_set",
                                  "once answer_error pager/select 500 the pager failed"}) {
            SCOPED_TRACE(asked + ", " + fault);
            ASSERT_NO_FATAL_FAILURE(agentFault(fault));
            long long took = 0;
            HttpResult failed = timedGet(asked, admin, &took);
            EXPECT_EQ(500, failed.status) << textOf(failed) << diagnostics();
            EXPECT_TRUE(has(failed.body, "<h1 id=\"error\">")) << textOf(failed);
            EXPECT_FALSE(has(failed.body, "no-access")) << textOf(failed);
            EXPECT_FALSE(has(failed.body, "id=\"empty\"")) << textOf(failed);
            EXPECT_LT(took, 20000);
        }
    }
    EXPECT_TRUE(has(daemon.mainLog(), "could not look the container up")) << daemon.mainLog();
    EXPECT_TRUE(has(daemon.mainLog(), "could not list the containers")) << daemon.mainLog();
    HttpResult listed = get("/cp/containers", admin);
    EXPECT_EQ(200, listed.status) << textOf(listed) << diagnostics();
    EXPECT_TRUE(has(listed.body, "ct103")) << textOf(listed);

    HttpResult shown = get(page, admin);
    EXPECT_EQ(200, shown.status) << textOf(shown) << diagnostics();
    HttpResult unknown = get("/cp/container?eid=1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c99", admin);
    EXPECT_EQ(403, unknown.status) << textOf(unknown);
    EXPECT_TRUE(has(unknown.body, "<h1 id=\"no-access\">")) << textOf(unknown);
}

// Clients that open a connection each and post a body at two bytes a
// second, more of them than Apache has processes.
class SlowSenders {
public:
    SlowSenders(int port, int count) {
        const std::string head =
            "POST /cp/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 200\r\n\r\n";
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            if (fd < 0) continue;
            if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
                ::close(fd);
                continue;
            }
            m_fds.push_back(fd);
        }
        m_thread = std::thread([this] {
            // One byte every half second on each connection, for 40 s at
            // most; a connection Apache closed just fails its writes.
            for (int tick = 0; tick < 80 && !m_stop; ++tick) {
                for (int fd : m_fds) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
    }
    ~SlowSenders() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds) ::close(fd);
    }
    size_t connected() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(PanelTimeouts, SlowClientsCannotHoldEveryApacheProcess) {
    ASSERT_NO_FATAL_FAILURE(startDemo());
    SlowSenders senders(apache->port(), 140);
    ASSERT_EQ(140u, senders.connected());
    // Apache has taken them in (and forked up to its 128 processes).
    std::this_thread::sleep_for(std::chrono::seconds(3));

    long long took = 0;
    HttpResult page = timedGet("/cp/", std::string(), &took);
    EXPECT_EQ(200, page.status) << textOf(page) << diagnostics();
    EXPECT_TRUE(has(page.body, "LoginUser")) << textOf(page);
    EXPECT_LT(took, 25000);
}

}  // namespace
