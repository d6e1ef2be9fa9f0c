// The panel socket under load from clients that misbehave: more connections
// than allowed, connections that say nothing, messages too long or never
// finished, many long messages left unfinished at once, and the daemon out
// of descriptors. The daemon stays bounded in connections, memory and CPU,
// says so in few log lines, and a well-behaved client's requests are
// answered throughout: idle connections make room for new ones, and the
// connections holding the most unfinished bytes make room for the rest.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/daemon_process.h"
#include "protocol/binary.h"
#include "support/temp_dir.h"

namespace {

using agent_test::Msg;
using e2e::DaemonProcess;

// A request of the web client `origin` for the agent's system manager.
std::string systemPing(const std::string& id, const std::string& origin) {
    return "<packet type='2' id='" + id + "'><origin>" + origin + "</origin><data><system><ping/></system></data></packet>";
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A plain socket connected to the panel socket (-1 when it cannot be).
int rawConnect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

enum class Peer { Greeted, Closed, Silent };

// What the daemon did with a connection within `ms`: greeted it (its first
// bytes arrived), closed it, or neither. Greeting bytes are consumed.
Peer peerState(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return Peer::Silent;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) return Peer::Greeted;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? Peer::Closed : Peer::Silent;
}

// Whether the daemon closed the connection within `ms` (bytes it sent
// first are skipped).
bool closedWithin(int fd, int ms) {
    long long end = qxl_test::nowMs() + ms;
    for (;;) {
        long long left = end - qxl_test::nowMs();
        if (left <= 0) return false;
        Peer state = peerState(fd, static_cast<int>(left));
        if (state == Peer::Closed) return true;
        if (state == Peer::Silent) return false;
    }
}

// The first bytes of a binary frame that announces `length` bytes.
std::string frameHead(uint32_t length) {
    Msg sample(agent_test::parseXml("<packet><data/></packet>"));
    char* bytes = nullptr;
    int size = 0;
    EXPECT_EQ(0, sample->serialize(&bytes, &size, nullptr, 0));
    std::string head(bytes ? bytes : "", bytes ? 4 : 0);
    free(bytes);
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    return head;
}

// The binary frame of a message given as XML text.
std::string frameOf(const std::string& xml) {
    Msg message(agent_test::parseXml(xml));
    char* bytes = nullptr;
    int size = 0;
    EXPECT_EQ(0, message->serialize(&bytes, &size, nullptr, 0));
    std::string frame(bytes ? bytes : "", bytes ? static_cast<size_t>(size) : 0);
    free(bytes);
    return frame;
}

// Writes what the socket takes of `bytes` within `ms`; the count written.
size_t writeSome(int fd, const std::string& bytes, int ms) {
    size_t done = 0;
    long long end = qxl_test::nowMs() + ms;
    while (done < bytes.size() && qxl_test::nowMs() < end) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return done;
}

class QxcpdPanelSocket : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(agent.start({"--demo"})) << agent.errors(); }
    void TearDown() override {
        for (int fd : raw) close(fd);
    }
    void startDaemon(const std::string& limits, DaemonProcess& which) {
        which.writeConfig(which.configText("  <panel_socket>" + limits + "</panel_socket>\n" +
                                           DaemonProcess::defaultSections()));
        ASSERT_TRUE(which.startForeground()) << which.errors() << which.mainLog();
    }
    void startDaemon(const std::string& limits) { startDaemon(limits, daemon); }
    e2e::Client client() { return e2e::Client::connect("NamedPipe", daemon.socketPath(), 0); }
    std::string askPing(e2e::Client& web, const std::string& id) {
        return e2e::codeOf(Msg(web.ask(systemPing(id, web.greeting), 5000)).get());
    }
    int openRaw() {
        int fd = rawConnect(daemon.socketPath());
        if (fd >= 0) raw.push_back(fd);
        return fd;
    }

    // Which of the raw connections the daemon has closed by now (their
    // greetings read before).
    size_t rawClosed() {
        size_t closed = 0;
        for (int fd : raw)
            if (peerState(fd, 0) == Peer::Closed) ++closed;
        return closed;
    }

    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path()};
    // The test build under the same root (the same socket and logs), for
    // requests that hold their worker; started instead of `daemon`.
    DaemonProcess echoDaemon{root.path(), QXCPD_TESTOPS_PATH};
    std::vector<int> raw;
};

TEST_F(QxcpdPanelSocket, AtTheDefaultCapIdleConnectionsMakeRoomForANewOne) {
    startDaemon("");
    e2e::Client web = client();
    ASSERT_EQ("ok", askPing(web, "before"));

    // As many idle connections as allowed, then a web-server process that
    // connects for a page.
    for (int i = 0; i < 512; ++i) {
        ASSERT_GE(openRaw(), 0) << i;
        ASSERT_EQ(Peer::Greeted, peerState(raw.back(), 3000)) << i;
    }
    e2e::Client page = client();
    ASSERT_NE("<none>", page.greeting) << daemon.mainLog();
    EXPECT_EQ("ok", askPing(page, "at the cap")) << daemon.mainLog();
    // The first one, idle longest, made room for the last of the flood,
    // and the first of the flood for the page.
    EXPECT_FALSE(Msg(web.pipe->readMessage(1000)).get());
    EXPECT_EQ(1u, rawClosed());
    EXPECT_TRUE(daemon.waitLog("idle connections to the panel socket to make room for new ones (512 allowed)"))
        << daemon.mainLog();
    EXPECT_EQ(0u, count(daemon.mainLog(), "new ones are refused"));
}

TEST_F(QxcpdPanelSocket, OnlyIdleConnectionsMakeRoomAndBusyOnesAreKept) {
    // Long enough that `arriving` counts as busy however slow this machine.
    startDaemon("<max_connections>20</max_connections><stall_timeout>600</stall_timeout>", echoDaemon);
    e2e::Client web = client();
    ASSERT_EQ("ok", askPing(web, "before"));
    // Busy: one waits for the answer to a request that holds its worker,
    // one is in the middle of sending its request.
    const std::string release = root.path() + "/release";
    e2e::Client waiting = client();
    waiting.send("<packet type='2' id='held'><origin>" + waiting.greeting +
                 "</origin><target>echo</target><data><echo><echo><value>v</value><sleep>60000</sleep><until>" +
                 release + "</until></echo></echo></data></packet>");
    e2e::Client arriving = client();
    const std::string request = frameOf(systemPing("arrived", arriving.greeting));
    const int arrivingFd = arriving.pipe->getWriteHandle()->get();
    ASSERT_EQ(request.size() / 2, writeSome(arrivingFd, request.substr(0, request.size() / 2), 3000));
    usleep(50 * 1000);  // the web client is the longest idle one

    // 200 more, each greeted: the longest idle ones are closed for them.
    for (int i = 0; i < 200; ++i) {
        ASSERT_GE(openRaw(), 0) << i;
        ASSERT_EQ(Peer::Greeted, peerState(raw.back(), 3000)) << i;
    }
    e2e::Client later = client();
    ASSERT_NE("<none>", later.greeting);
    EXPECT_EQ("ok", askPing(later, "after the flood"));
    // 20 allowed: the two busy ones, `later` and the 17 latest of the flood.
    EXPECT_EQ(183u, rawClosed());
    EXPECT_FALSE(Msg(web.pipe->readMessage(1000)).get()) << "the longest idle one went first";
    EXPECT_EQ(0u, count(echoDaemon.mainLog(), "new ones are refused"));

    // Every connection busy: a new one is refused until one is idle again.
    const std::string part = frameHead(1000) + "x";
    for (int fd : raw) {
        if (peerState(fd, 0) == Peer::Silent) ASSERT_EQ(part.size(), writeSome(fd, part, 3000));
    }
    ASSERT_EQ(part.size(), writeSome(later.pipe->getWriteHandle()->get(), part, 3000));
    usleep(200 * 1000);
    ASSERT_GE(openRaw(), 0);
    EXPECT_EQ(Peer::Closed, peerState(raw.back(), 3000));
    EXPECT_TRUE(echoDaemon.waitLog("20 connections to the panel socket are open and busy: new ones are refused"))
        << echoDaemon.mainLog();

    ASSERT_EQ(request.size() - request.size() / 2, writeSome(arrivingFd, request.substr(request.size() / 2), 3000));
    EXPECT_EQ("ok", e2e::codeOf(Msg(arriving.pipe->readMessage(5000)).get()));
    e2e::Client afterwards = client();
    ASSERT_NE("<none>", afterwards.greeting) << echoDaemon.mainLog();
    EXPECT_FALSE(Msg(arriving.pipe->readMessage(1000)).get()) << "idle once answered";
    EXPECT_TRUE(echoDaemon.waitLog("accepted again (1 refused)")) << echoDaemon.mainLog();

    // The held request is still answered.
    std::ofstream(release.c_str()) << "go";
    Msg answer(waiting.pipe->readMessage(15000));
    EXPECT_EQ("ok", e2e::codeOf(answer.get())) << echoDaemon.mainLog();
    std::string id;
    if (answer.get()) answer->getID(id);
    EXPECT_EQ("held", id);
}

// Connections that send a message's first bytes and then nothing hold no
// answer and no place: once stalled for a few seconds they make room like
// idle ones, long before their message's time is up.
TEST_F(QxcpdPanelSocket, ConnectionsStalledInTheMiddleOfAMessageMakeRoom) {
    startDaemon("");
    const std::string head = frameHead(1000);
    for (int i = 0; i < 520; ++i) {
        ASSERT_GE(openRaw(), 0) << i;
        // Past the cap the daemon closes a new one at once while every
        // other is still busy arriving.
        if (peerState(raw.back(), 3000) == Peer::Greeted) writeSome(raw.back(), head, 3000);
    }
    usleep(7 * 1000 * 1000);
    e2e::Client page = client();
    ASSERT_NE("<none>", page.greeting) << daemon.mainLog();
    EXPECT_EQ("ok", askPing(page, "after the stall")) << daemon.mainLog();
    EXPECT_TRUE(daemon.waitLog("stalled in the middle of a message for 5 seconds to make room for new ones"))
        << daemon.mainLog();
    EXPECT_EQ(0u, count(daemon.mainLog(), "whose message was not complete"));
}

TEST_F(QxcpdPanelSocket, IdleConnectionsTimeOut) {
    startDaemon("<idle_timeout>3</idle_timeout>");
    e2e::Client web = client();
    ASSERT_EQ("ok", askPing(web, "before"));
    for (int i = 0; i < 20; ++i) {
        ASSERT_GE(openRaw(), 0) << i;
        ASSERT_EQ(Peer::Greeted, peerState(raw.back(), 3000)) << i;
    }
    for (int fd : raw) EXPECT_TRUE(closedWithin(fd, 10000));
    EXPECT_FALSE(Msg(web.pipe->readMessage(1000)).get());
    e2e::Client later = client();
    EXPECT_EQ("ok", askPing(later, "after"));
}

TEST_F(QxcpdPanelSocket, LongAndUnfinishedMessagesAreRefusedAndMemoryStaysBounded) {
    startDaemon("<max_message>1048576</max_message><message_timeout>2</message_timeout>");
    e2e::Client web = client();
    ASSERT_EQ("ok", askPing(web, "before"));
    const long long before = daemon.residentKb();
    ASSERT_GT(before, 0);

    // Ten messages that announce 30 MB: refused at their first bytes,
    // whatever follows.
    const std::string filler(20u * 1024u * 1024u, 'x');
    for (int i = 0; i < 10; ++i) {
        int fd = openRaw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(Peer::Greeted, peerState(fd, 3000));
        writeSome(fd, frameHead(30u * 1024u * 1024u) + filler, 3000);
        EXPECT_TRUE(closedWithin(fd, 5000)) << i;
    }
    // Ten that fit but never end: closed once their time is up.
    std::vector<int> slow;
    for (int i = 0; i < 10; ++i) {
        int fd = openRaw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(Peer::Greeted, peerState(fd, 3000));
        std::string part = frameHead(1000000) + std::string(900000, 'y');
        ASSERT_EQ(part.size(), writeSome(fd, part, 3000));
        slow.push_back(fd);
    }
    EXPECT_EQ("ok", askPing(web, "during")) << daemon.mainLog();
    const long long grown = daemon.residentKb() - before;
    EXPECT_LT(grown, 64 * 1024) << "kB grown";
    for (int fd : slow) EXPECT_TRUE(closedWithin(fd, 10000));
    EXPECT_TRUE(daemon.waitLog("whose message was not complete within 2 seconds")) << daemon.mainLog();
    EXPECT_LE(count(daemon.mainLog(), "whose message was not complete"), 10u);

    e2e::Client later = client();
    EXPECT_EQ("ok", askPing(later, "after"));
}

TEST_F(QxcpdPanelSocket, UnfinishedMessagesOfAllConnectionsTogetherStayBounded) {
    startDaemon("");
    e2e::Client web = client();
    ASSERT_EQ("ok", askPing(web, "before"));
    const long long before = daemon.residentKb();
    ASSERT_GT(before, 0);

    // Forty connections each send 15 of the 16 MiB their message announces
    // (the longest allowed) and no more. Four of them fit in what the
    // unfinished messages of all connections may hold together (64 MiB);
    // each one after makes room by closing one holding the most.
    const std::string part = frameHead(16u * 1024u * 1024u) + std::string(15u * 1024u * 1024u, 'x');
    long long peak = before;
    for (int i = 0; i < 40; ++i) {
        ASSERT_GE(openRaw(), 0) << i;
        ASSERT_EQ(Peer::Greeted, peerState(raw.back(), 3000)) << i;
        EXPECT_EQ(part.size(), writeSome(raw.back(), part, 10000)) << i;
        peak = std::max(peak, daemon.residentKb());
    }
    EXPECT_EQ("ok", askPing(web, "during")) << daemon.mainLog();
    peak = std::max(peak, daemon.residentKb());
    RecordProperty("grownKb", static_cast<int>(peak - before));
    EXPECT_LT(peak - before, 128 * 1024) << "kB grown";
    EXPECT_EQ(36u, rawClosed());
    EXPECT_TRUE(daemon.waitLog("connections to the panel socket holding the most bytes of unfinished messages"))
        << daemon.mainLog();
    e2e::Client later = client();
    EXPECT_EQ("ok", askPing(later, "after"));
}

TEST_F(QxcpdPanelSocket, OutOfDescriptorsTheDaemonWaitsInsteadOfSpinning) {
    startDaemon("");
    e2e::Client web = client();
    ASSERT_EQ("ok", askPing(web, "before"));

    // A few descriptors left to the daemon, then many more connections.
    size_t used = 0;
    {
        DIR* dir = opendir(("/proc/" + std::to_string(daemon.pid()) + "/fd").c_str());
        ASSERT_NE(nullptr, dir);
        while (struct dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++used;
        closedir(dir);
    }
    struct rlimit limit = {used + 10, used + 10};
    ASSERT_EQ(0, prlimit(daemon.pid(), RLIMIT_NOFILE, &limit, nullptr));
    for (int i = 0; i < 100; ++i) ASSERT_GE(openRaw(), 0) << i;
    ASSERT_TRUE(daemon.waitLog("Cannot accept connections on " + daemon.socketPath()));

    const long long cpuBefore = daemon.cpuTicks();
    usleep(3 * 1000 * 1000);
    const long long cpu = daemon.cpuTicks() - cpuBefore;
    EXPECT_LT(cpu, sysconf(_SC_CLK_TCK)) << "clock ticks in 3 seconds";
    EXPECT_EQ("ok", askPing(web, "at the limit")) << daemon.mainLog();
    EXPECT_EQ(1u, count(daemon.mainLog(), "Cannot accept connections")) << daemon.mainLog();

    // Descriptors free again: the waiting connections are taken.
    for (int fd : raw) close(fd);
    raw.clear();
    e2e::Client later = client();
    EXPECT_NE("<none>", later.greeting);
}

}  // namespace
