// The connection of one web-server process to the panel daemon over the
// panel socket: opened at the first panel request, greeted by the daemon
// (whose greeting names the module's own address), reused for every later
// request and closed after any failure, so the next request connects anew.
// Every wait for the daemon is bounded.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "module_log.h"
#include "repeated_failure.h"
#include "qxl/socket_pipes.h"
#include "sdk/message.h"

namespace qxcpmod {

class DaemonConnection {
public:
    // Failed connections are reported at most once in this interval by each
    // web-server process: a daemon that is down is in the log within that
    // time of every process meeting it, while the log grows by a line per
    // process and interval (a few hundred bytes a second at the most
    // processes the demo runs) instead of lines for every request.
    static constexpr long long kConnectReportIntervalMs = 30000;

    explicit DaemonConnection(std::string socketPath)
        : m_socketPath(std::move(socketPath)), m_connectFailures(kConnectReportIntervalMs) {}
    ~DaemonConnection() { close(); }
    DaemonConnection(const DaemonConnection&) = delete;
    DaemonConnection& operator=(const DaemonConnection&) = delete;

    const std::string& socketPath() const { return m_socketPath; }
    bool isConnected() const;
    // The target of the daemon's greeting: the origin of everything sent.
    const std::string& ownAddress() const { return m_ownAddress; }

    // Connects and reads the greeting within `timeoutMs`. 0 when connected
    // (also when it already was), -1 otherwise. While the daemon cannot be
    // reached every request fails here: the failures are logged once per
    // interval with their count, and the first success after them once.
    int connect(int timeoutMs, const LogSink& log);
    void close();

    // Sends the message, taken over in every case: the id `id` (a new one
    // when empty, written back), version 40000, reply wanted, origin = own
    // address; with a non-empty host and no "dst" in the message, dst/host =
    // host. 0, or -1 (logged; a failed write closes the connection).
    int send(QXL::QXLMessage* message, std::string& id, const std::string& host, int timeoutMs, const LogSink& log);

    // The answer with that id. Answers with other ids
    // (late answers to earlier requests) are dropped. Null when the read
    // fails or nothing came within `timeoutMs` (logged); the connection is
    // closed then, so that nothing late is read as a later answer.
    QXL::QXLMessagePtr waitFor(const std::string& id, int timeoutMs, const LogSink& log);

private:
    void connectFailed(const std::string& text, const LogSink& log);
    // True when the daemon has closed the kept connection (it closes those
    // that stay idle too long): such a connection is replaced before the
    // next request is written, instead of failing a write first.
    bool closedByDaemon() const;

    std::string m_socketPath;
    std::string m_ownAddress;
    boost::intrusive_ptr<QXL::QXLNamedPipePrototype> m_pipe;
    RepeatedFailure m_connectFailures;
};

}  // namespace qxcpmod
