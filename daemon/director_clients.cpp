// QXCPDirectorPrototype: the web-server connections of the panel socket:
// their names and greeting, and their bounds (how many at once, how long
// idle or stalled, how long a message may take, how long it may be, how many bytes of
// unfinished messages all of them may hold).
#include <string>
#include <vector>

#include "QXCPCONDirector.h"
#include "logger.h"
#include "qxl/accesser.h"
#include "qxl/io_pipe.h"
#include "qxl/pipe.h"
#include "web_client_accesser.h"

namespace {

// Every accepted connection takes the next number; never reset, so a name
// is never given twice in the life of the process.
int g_clientCounter = 0;

}  // namespace

// Looks at the web clients once a second.
class QXCPDirectorPrototype::ClientSweep : public QXL::QXLTimeoutHandlerPrototype {
public:
    explicit ClientSweep(QXCPDirectorPrototype* director)
        : QXL::QXLTimeoutHandlerPrototype(1, 0, 0, false), m_director(director) {
        set(1, 0);
    }
    void timeoutEvent() override {
        if (m_director) m_director->sweepClients();
    }
    void forget() { m_director = nullptr; }

private:
    QXCPDirectorPrototype* m_director;  // clears this pointer before it goes
};

void QXCPDirectorPrototype::startClientSweep() {
    if (m_clientSweep || !getEventLoop()) return;
    m_clientSweep = new ClientSweep(this);
    getEventLoop()->addHandler(m_clientSweep);
}

void QXCPDirectorPrototype::stopClientSweep() {
    if (!m_clientSweep) return;
    static_cast<ClientSweep*>(m_clientSweep.get())->forget();
    if (getEventLoop()) getEventLoop()->delHandler(m_clientSweep);
    m_clientSweep.reset();
}

void QXCPDirectorPrototype::setPanelSocketLimits(const PanelSocketLimits& limits) {
    m_panelLimits = limits;
    m_unfinished->setLimit(limits.unfinishedBound());
}

QXL::QXLEventLoopPipeSP QXCPDirectorPrototype::clientToMakeRoom(bool& stalled) const {
    const long long stalledBefore =
        QXL::monotonicMs() - static_cast<long long>(m_panelLimits.stallTimeout) * 1000;
    QXL::QXLEventLoopPipeSP idle, halted;
    long long idleSince = 0, haltedSince = 0;
    for (accessers_t::const_iterator entry = m_accessers.lower_bound("webclient"); entry != m_accessers.end();
         ++entry) {
        if (entry->first.compare(0, 9, "webclient") != 0) break;
        const QXCPWebClientAccesser* client = dynamic_cast<const QXCPWebClientAccesser*>(entry->second.get());
        QXL::QXLEventLoopPipeSP pipe = client ? client->getPipe() : QXL::QXLEventLoopPipeSP();
        if (!pipe || !pipe->isConnected() || client->awaitedAnswers() > 0 || pipe->queuedOutput() > 0) continue;
        const long long last = pipe->lastActivityMs();
        if (pipe->bufferedInput() == 0) {
            if (!idle || last < idleSince) {
                idle = pipe;
                idleSince = last;
            }
        } else if (!pipe->isReadingStopped() && last <= stalledBefore && (!halted || last < haltedSince)) {
            halted = pipe;
            haltedSince = last;
        }
    }
    // An idle connection costs its web-server process a new connection; a
    // stalled one may still be a request on its way.
    stalled = !idle && halted;
    return idle ? idle : halted;
}

int QXCPDirectorPrototype::newClient(const QXL::QXLEventLoopPipeSP& pipe) {
    if (!pipe) return 0;
    if (m_webClients >= static_cast<size_t>(m_panelLimits.maxConnections)) {
        // A web-server process connects again when it finds its idle
        // connection closed, while a connection refused now would fail the
        // page it was made for: the idle ones make room. Closed through
        // disconnect(), which counts it out at once.
        bool stalled = false;
        if (QXL::QXLEventLoopPipeSP room = clientToMakeRoom(stalled)) {
            room->forceClose();
            ++(stalled ? m_stalledClosed : m_idleClosed);
        }
    }
    if (m_webClients >= static_cast<size_t>(m_panelLimits.maxConnections)) {
        // Closed at once: the client hears so instead of waiting for a
        // greeting that does not come.
        if (m_refusedClients++ == 0)
            mainLog.error("%zu connections to the panel socket are open and busy: new ones are refused",
                          m_webClients);
        pipe->forceClose();
        return 0;
    }
    if (m_refusedClients > 0) {
        mainLog.warning("connections to the panel socket are accepted again (%lu refused)", m_refusedClients);
        m_refusedClients = 0;
    }
    QXCPWebClientAccesserSP accesser(
        new QXCPWebClientAccesser(pipe->getReadHandle(), pipe->getWriteHandle(), QXL::QXLOperatorSP(this)));
    if (!accesser->getPipe()) {
        accesser->terminate();
        return 0;
    }
    accesser->getPipe()->setMaxMessageSize(m_panelLimits.maxMessage);
    accesser->getPipe()->setInputBudget(m_unfinished);
    const std::string name = "webclient" + std::to_string(++g_clientCounter);
    // The module keeps the greeting's target as its own origin. Written at
    // once, not at the end of the loop's round: a peer that left already is
    // found out now and its descriptor freed for the next connection (which
    // counts when descriptors run short).
    if (QXL::QXLMessage* greeting = genPacket(name, 0, "0", m_version)) accesser->getPipe()->writeMessage(greeting, 0);
    accesser->setID(name);
    m_accessers[name] = accesser;
    ++m_webClients;
    pipe->detach();
    return 0;
}

void QXCPDirectorPrototype::disconnect(const QXL::QXLAccesserSP& accesser) {
    if (accesser && is_webclient(accesser->getID())) {
        accessers_t::iterator entry = m_accessers.find(accesser->getID());
        if (entry != m_accessers.end() && entry->second == accesser && m_webClients > 0) --m_webClients;
    }
    QXL::QXLDirectorPrototype::disconnect(accesser);
}

void QXCPDirectorPrototype::sweepClients() {
    QXCPDirectorSP keep(refCount() > 0 ? this : nullptr);
    const long long now = QXL::monotonicMs();
    const long long idleMs = static_cast<long long>(m_panelLimits.idleTimeout) * 1000;
    const long long messageMs = static_cast<long long>(m_panelLimits.messageTimeout) * 1000;
    std::vector<QXL::QXLEventLoopPipeSP> idle, slow;
    for (accessers_t::iterator entry = m_accessers.lower_bound("webclient"); entry != m_accessers.end(); ++entry) {
        if (entry->first.compare(0, 9, "webclient") != 0) break;
        QXCPWebClientAccesser* client = dynamic_cast<QXCPWebClientAccesser*>(entry->second.get());
        QXL::QXLEventLoopPipeSP pipe = client ? client->getPipe() : QXL::QXLEventLoopPipeSP();
        if (!pipe) continue;
        const long long partial = pipe->partialSinceMs();
        if (partial > 0 && !pipe->isReadingStopped() && now - partial >= messageMs)
            slow.push_back(pipe);
        else if (client->awaitedAnswers() == 0 && now - pipe->lastActivityMs() >= idleMs)
            idle.push_back(pipe);
    }
    // Closing reaches disconnect(), which changes the table: after the scan.
    for (QXL::QXLEventLoopPipeSP& pipe : slow) pipe->forceClose();
    for (QXL::QXLEventLoopPipeSP& pipe : idle) pipe->forceClose();
    if (!slow.empty())
        mainLog.warning("closed %zu connections to the panel socket whose message was not complete within %d seconds",
                        slow.size(), m_panelLimits.messageTimeout);
    if (!idle.empty())
        mainLog.debug("closed %zu connections to the panel socket idle for %d seconds", idle.size(),
                      m_panelLimits.idleTimeout);
    logClosedForRoom();
}

// Once a second at the most, however fast clients make the daemon close
// connections.
void QXCPDirectorPrototype::logClosedForRoom() {
    if (m_idleClosed > 0)
        mainLog.warning("closed %lu idle connections to the panel socket to make room for new ones (%d allowed)",
                        m_idleClosed, m_panelLimits.maxConnections);
    if (m_stalledClosed > 0)
        mainLog.warning("closed %lu connections to the panel socket stalled in the middle of a message for %d "
                        "seconds to make room for new ones (%d allowed)",
                        m_stalledClosed, m_panelLimits.stallTimeout, m_panelLimits.maxConnections);
    if (m_unfinishedClosed > 0)
        mainLog.warning("closed %lu connections to the panel socket holding the most bytes of unfinished messages "
                        "(up to %zu bytes each): all connections together may hold %zu bytes",
                        m_unfinishedClosed, m_unfinishedLargest, m_unfinished->getLimit());
    m_idleClosed = 0;
    m_stalledClosed = 0;
    m_unfinishedClosed = 0;
    m_unfinishedLargest = 0;
}
