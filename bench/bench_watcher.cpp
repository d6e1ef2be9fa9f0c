// The watcher under load: SESSIONS web sessions poll "get" through the
// daemon once a second each, while the stand-in agent pushes RATE events a
// second for SECONDS seconds. Every event carries a serial number that the
// bench's transformer writes as the line, so each session can tell whether
// it received each line once: a serial seen twice is a duplicate, one that
// jumps ahead without the reset line in between is a loss.
//
// Prints the events pushed and the lines received, duplicates and losses,
// the resets the queue limit caused, the median "get" of the first and of
// the last five seconds with their ratio, and the resident memory of the
// daemon's processes at the start and the end of the load (the watcher's
// is the one that holds the queue).
//
//   bench_watcher SECONDS SESSIONS RATE QUEUE_LIMIT [PERIOD]
//
// PERIOD (seconds, default 10) is the watcher's cleanup period, which is
// also a poller's idle time-out: it must exceed the time one round of
// polls takes, or cursors expire between polls and their lines are lost.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/daemon_process.h"
#include "support/temp_dir.h"

namespace {

const char kAdminRealm[] = "5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a";
const char kResetLine[] = "0,refresh,generic,refresh,,0,0,";
const int kPollThreads = 16;

typedef std::chrono::steady_clock Clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long rssKb(pid_t pid) {
    const std::string status = e2e::readText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

std::map<pid_t, long> daemonMemory(const e2e::DaemonProcess& daemon) {
    std::map<pid_t, long> rss;
    for (pid_t p : daemon.sessionProcesses()) rss[p] = rssKb(p);
    return rss;
}

// The transformer: the serial number the pushed event carries in its
// info text, as the line.
const char kTransformer[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:template match='/'><lines><result>"
    "<xsl:value-of select=\"normalize-space((//info/message)[1])\"/>"
    "</result></lines></xsl:template></xsl:stylesheet>";

struct Session {
    std::string ticket;
    long last = -1;  // the last serial received
    long received = 0;
    long duplicates = 0;
    long lost = 0;
    long resets = 0;
};

struct Timings {
    std::mutex lock;
    std::vector<std::pair<double, double> > gets;  // (seconds into the load, ms)
};

std::string logOn(e2e::Client& web) {
    agent_test::Msg reply(web.ask("<packet type='2' id='logon'><origin>" + web.greeting +
                                      "</origin><target>sessionm</target><data><sessionm><login><name>admin</name>"
                                      "<realm>" + kAdminRealm + "</realm><password>" +
                                      agent_test::b64("demo-admin") + "</password></login></sessionm></data></packet>",
                                  60000));
    return reply.get() ? agent_test::valueAt(reply.get(), "/data/ticket") : std::string();
}

// One "get" of the session; false when no answer came.
bool poll(e2e::Client& web, Session& s, long serialLimit) {
    agent_test::Msg reply(web.ask("<packet type='2' id='g'><origin>" + web.greeting +
                                      "</origin><target>qxcpwatcher</target><data><qxcpwatcher><get><session>" +
                                      s.ticket + "</session></get></qxcpwatcher></data></packet>",
                                  60000));
    if (!reply.get()) return false;
    std::unique_ptr<const QXL::QXLMessageIterator> it(static_cast<const QXL::QXLMessage*>(reply.get())->newIterator());
    if (!it) return false;
    if (it->seek(std::string("/data/qxcpwatcher/events")) != 0 || it->firstChild(std::string("event")) != 0)
        return true;
    do {
        std::string line;
        it->getValue(line, std::string("data"));
        if (line == kResetLine) {
            ++s.resets;
            s.last = -1;
            continue;
        }
        const long serial = std::atol(line.c_str());
        if (serial < 0 || serial >= serialLimit) continue;
        ++s.received;
        if (s.last >= 0 && serial <= s.last) {
            ++s.duplicates;
            continue;
        }
        if (s.last >= 0 && serial > s.last + 1) s.lost += serial - s.last - 1;
        s.last = serial;
    } while (it->nextSibling(std::string("event")) == 0);
    return true;
}

// Pushes `count` events with the serials first..first+count-1, one control
// request each (the serial is the event's info text), all written before
// the answers are read.
bool push(e2e::Client& agent, long first, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string serial = std::to_string(first + i);
        agent.send(agent_test::request("<agent_control><push_event><category>0</category><name>notice</name><message>" +
                                           serial + "</message></push_event></agent_control>",
                                       "push" + serial));
    }
    for (int i = 0; i < count; ++i) {
        agent_test::Msg reply(agent.pipe->readMessage(10000));
        if (!reply.get() || e2e::codeOf(reply.get()) != "ok") return false;
    }
    return true;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_watcher SECONDS SESSIONS RATE QUEUE_LIMIT [PERIOD]\n");
        return 2;
    }
    const int seconds = std::max(10, std::atoi(argv[1]));
    const int sessionCount = std::max(1, std::atoi(argv[2]));
    const int rate = std::max(10, std::atoi(argv[3]));
    const int limit = std::max(1, std::atoi(argv[4]));
    const int period = argc > 5 ? std::max(1, std::atoi(argv[5])) : 10;

    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    if (!agent.start({"--demo"})) {
        std::fprintf(stderr, "the agent did not start: %s\n", agent.errors().c_str());
        return 1;
    }
    e2e::DaemonProcess daemon{root.path()};
    e2e::makeDirs(root.path(), {"/xsl/events"});
    std::ofstream(root.path() + "/xsl/events/serial.xsl") << kTransformer;
    daemon.writeConfig(daemon.configText(e2e::DaemonProcess::defaultSections() +
                                             "  <watcher><transformers><qxaevents>events/serial.xsl</qxaevents>"
                                             "<qxaprogress>events/serial.xsl</qxaprogress></transformers>"
                                             "<period>" + std::to_string(period) + "</period><queue_limit>" + std::to_string(limit) +
                                             "</queue_limit></watcher>\n",
                                         1));
    if (!daemon.startForeground()) {
        std::fprintf(stderr, "the daemon did not start: %s\n", daemon.errors().c_str());
        return 1;
    }

    std::vector<Session> sessions(sessionCount);
    {
        e2e::Client web = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
        for (Session& s : sessions) {
            s.ticket = logOn(web);
            if (s.ticket.empty()) {
                std::fprintf(stderr, "log-on failed\n");
                return 1;
            }
        }
    }

    // Every session's first "get" makes its cursor; the load starts after.
    std::atomic<bool> stop{false};
    std::atomic<long> failures{0};
    Timings timings;
    const long serialLimit = static_cast<long>(rate) * seconds;
    Clock::time_point loadStart;
    std::atomic<bool> loadStarted{false};
    std::vector<std::thread> pollers;
    std::atomic<int> ready{0};
    for (int t = 0; t < kPollThreads; ++t) {
        pollers.emplace_back([&, t] {
            e2e::Client web = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
            for (size_t i = t; i < sessions.size(); i += kPollThreads)
                if (!poll(web, sessions[i], serialLimit)) ++failures;
            ++ready;
            while (!stop) {
                const Clock::time_point round = Clock::now();
                for (size_t i = t; i < sessions.size() && !stop; i += kPollThreads) {
                    const Clock::time_point start = Clock::now();
                    if (!poll(web, sessions[i], serialLimit)) ++failures;
                    if (loadStarted) {
                        std::lock_guard<std::mutex> guard(timings.lock);
                        timings.gets.emplace_back(msSince(loadStart) / 1000.0, msSince(start));
                    }
                }
                const double spent = msSince(round);
                if (spent < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1000 - (int)spent));
            }
        });
    }
    while (ready < kPollThreads) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::map<pid_t, long> before = daemonMemory(daemon);
    e2e::Client pusher = e2e::Client::local(agent);
    loadStart = Clock::now();
    loadStarted = true;
    long pushed = 0;
    const int perTick = std::max(1, rate / 10);
    while (pushed < serialLimit) {
        const double due = pushed * 1000.0 / rate;
        const double now = msSince(loadStart);
        if (now < due) std::this_thread::sleep_for(std::chrono::milliseconds((int)(due - now) + 1));
        const int count = static_cast<int>(std::min<long>(perTick, serialLimit - pushed));
        if (!push(pusher, pushed, count)) {
            std::fprintf(stderr, "the agent refused the push\n");
            break;
        }
        pushed += count;
    }
    const double pushSeconds = msSince(loadStart) / 1000.0;
    // The last lines reach every session within its next polls.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::map<pid_t, long> after = daemonMemory(daemon);
    stop = true;
    for (std::thread& t : pollers) t.join();

    long received = 0, duplicates = 0, lost = 0, resets = 0, complete = 0;
    for (const Session& s : sessions) {
        received += s.received;
        duplicates += s.duplicates;
        lost += s.lost;
        resets += s.resets;
        if (s.last == serialLimit - 1 && s.lost == 0 && s.duplicates == 0) ++complete;
    }
    std::vector<double> first, last;
    for (const auto& g : timings.gets) {
        if (g.first < 5) first.push_back(g.second);
        if (g.first >= pushSeconds - 5 && g.first < pushSeconds) last.push_back(g.second);
    }
    std::printf("sessions %d, events pushed %ld in %.1f s (%.0f/s), queue limit %d, period %d s\n", sessionCount,
                pushed, pushSeconds, pushed / pushSeconds, limit, period);
    std::printf("lines received %ld (%.2f per session and event), duplicates %ld, lost %ld, resets %ld, "
                "sessions with every line once %ld of %d, failed gets %ld\n",
                received, pushed ? double(received) / pushed / sessionCount : 0.0, duplicates, lost, resets,
                complete, sessionCount, failures.load());
    const double m1 = median(first), m2 = median(last);
    std::printf("median get: first 5 s %.2f ms (%zu gets), last 5 s %.2f ms (%zu gets), ratio %.2f\n", m1,
                first.size(), m2, last.size(), m1 > 0 ? m2 / m1 : 0.0);
    std::printf("%8s %12s %12s\n", "pid", "rss before", "rss after (kB)");
    for (const auto& p : after) {
        auto b = before.find(p.first);
        std::printf("%8d %12ld %12ld\n", p.first, b == before.end() ? -1 : b->second, p.second);
    }
    return duplicates == 0 && failures == 0 ? 0 : 1;
}
