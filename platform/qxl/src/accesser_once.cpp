// QXLAccesserOncePrototype: one operator over one connection, and the
// in-process link between the director and an operator of its own process.
#include <set>

#include "qxl/accesser.h"
#include "qxl/awaited_reply.h"
#include "qxl/director.h"
#include "qxl/op_factory.h"
#include "qxl/socket_pipes.h"
#include "qxl/worker_group.h"

namespace QXL {

namespace {

// What the connection hands to its accesser. The accesser clears the back
// pointer before it lets the pipe go, so a pipe that outlives it (the event
// loop holds it a while) never calls into a freed accesser.
class OnceLink : public QXLTaskHandlerPrototype {
public:
    explicit OnceLink(QXLAccesserOncePrototype* accesser) : m_accesser(accesser) {}

    void handle(QXLMessage* message) override {
        QXLMessagePtr owned(message);
        if (!m_accesser || !owned) return;
        QXLAccesserSP keep(m_accesser);
        m_accesser->handleIncoming(owned.release());
    }

    void connectionLost(int) override {
        if (!m_accesser) return;
        QXLAccesserSP keep(m_accesser);
        QXLTransportSP transport(m_accesser->getPipe());
        m_accesser->disconnect(transport);
    }

    void forget() { m_accesser = nullptr; }

private:
    QXLAccesserOncePrototype* m_accesser;
};

const int kDefaultReceiveMs = 60000;

// Every once-accesser alive in this process, for closeAllAfterFork.
QXLLock& registryLock() {
    static QXLLock* lock = new QXLLock();
    return *lock;
}
std::set<QXLAccesserOncePrototype*>& registry() {
    static std::set<QXLAccesserOncePrototype*>* live = new std::set<QXLAccesserOncePrototype*>();
    return *live;
}

}  // namespace

void QXLAccesserOncePrototype::closeAllAfterFork() {
    QXLGuard guard(registryLock());
    for (QXLAccesserOncePrototype* accesser : registry()) accesser->closeAfterFork();
}

QXLAccesserOncePrototype::QXLAccesserOncePrototype(const QXLOperatorSP& op, const QXLOpFactorySP& factory, bool flag)
    : QXLAccesserSinglePrototype(op, factory), m_defaultTimeout(0), m_flag(flag), m_receiveTimeoutMs(0) {
    QXLGuard guard(registryLock());
    registry().insert(this);
}

QXLAccesserOncePrototype::QXLAccesserOncePrototype(const QXLHandleSP& readHandle, const QXLHandleSP& writeHandle,
                                                   const QXLOperatorSP& op, int defaultTimeout)
    : QXLAccesserSinglePrototype(op, QXLOpFactorySP()),
      m_defaultTimeout(defaultTimeout),
      m_flag(false),
      m_receiveTimeoutMs(0) {
    {
        QXLGuard guard(registryLock());
        registry().insert(this);
    }
    if (readHandle && writeHandle) attachPipe(QXLEventLoopPipeSP(new QXLEventLoopPipePrototype(readHandle, writeHandle)));
}

QXLAccesserOncePrototype::~QXLAccesserOncePrototype() {
    {
        QXLGuard guard(registryLock());
        registry().erase(this);
    }
    detachPipe(true);
}

int QXLAccesserOncePrototype::attachPipe(const QXLEventLoopPipeSP& pipe) {
    detachPipe(true);
    if (!pipe) return -1;
    m_pipe = pipe;
    m_pipe->setDefaultHandler(QXLTaskHandlerSP(new OnceLink(this)));
    QXLEventLoopSP loop = m_operator ? m_operator->getEventLoop() : QXLEventLoopSP();
    if (loop && m_pipe->init(loop) != 0) return -1;
    return 0;
}

void QXLAccesserOncePrototype::detachPipe(bool close) {
    QXLEventLoopPipeSP pipe;
    pipe.swap(m_pipe);
    if (!pipe) return;
    QXLTaskHandlerSP link = pipe->getDefaultHandler();
    if (OnceLink* own = dynamic_cast<OnceLink*>(link.get())) own->forget();
    pipe->setDefaultHandler(QXLTaskHandlerSP());
    if (close) pipe->forceClose();
}

int QXLAccesserOncePrototype::getReceiveTimeout() const {
    if (m_receiveTimeoutMs > 0) return m_receiveTimeoutMs;
    return m_defaultTimeout > 0 ? m_defaultTimeout * 1000 : kDefaultReceiveMs;
}

int QXLAccesserOncePrototype::writeOut(QXLMessagePtr message, bool blocking) {
    QXLEventLoopPipeSP pipe = m_pipe;
    if (!pipe) return -1;
    if (!blocking) return pipe->sendMessage(message.release());
    return pipe->writeMessage(message.release(), -1);
}

bool QXLAccesserOncePrototype::send(QXLMessage* message, int timeout) {
    QXLMessagePtr owned(message);
    if (!owned) return false;
    QXLEventLoopPipeSP pipe = m_pipe;
    if (!pipe) return false;
    if (timeout == -1) timeout = m_defaultTimeout;
    // A worker serves one request at a time and may wait for its own answers
    // right after sending: what it sends must be on the wire by then.
    const bool blocking = QXLWorkerGroup::inWorkerProcess() || !pipe->getEventLoop();
    if (blocking) return pipe->writeMessage(owned.release(), timeout > 0 ? timeout * 1000 : -1) == 0;
    return pipe->sendMessage(owned.release()) == 0;
}

QXLMessage* QXLAccesserOncePrototype::receive() { return receiveWithin(0); }

QXLMessage* QXLAccesserOncePrototype::receiveWithin(int ms) {
    QXLEventLoopPipeSP pipe = m_pipe;
    if (!pipe) return nullptr;
    const int limit = getReceiveTimeout();
    const int bound = ms > 0 && (limit <= 0 || ms < limit) ? ms : limit;
    // What the agent pushes to a subscriber of this connection while the
    // caller waits goes to the subscriber, not to the caller (who would
    // drop it as an answer nobody asked for); the wait goes on.
    const long long end = bound > 0 ? monotonicMs() + bound : 0;
    for (;;) {
        int left = bound;
        if (bound > 0) {
            const long long remaining = end - monotonicMs();
            left = remaining > 0 ? static_cast<int>(remaining) : 1;
        }
        QXLMessage* message = pipe->readMessage(left);
        if (!message) return nullptr;
        if (!pipe->deliverToSubscription(message) && !QXLDeferAwaitedReply(*pipe, message)) return message;
        if (bound > 0 && monotonicMs() >= end) return nullptr;
    }
}

int QXLAccesserOncePrototype::postAwaitingReply(QXLMessage* message, const std::string& id, int seconds,
                                                const boost::intrusive_ptr<QXLReplyHandlerPrototype>& handler) {
    QXLEventLoopPipeSP pipe(dynamic_cast<QXLEventLoopPipePrototype*>(getFreeTransport().get()));
    QXLEventLoopSP loop = pipe ? pipe->getEventLoop() : QXLEventLoopSP();
    // Only a caller that returns to the loop lets the reply be read there.
    if (!loop || !loop->dispatchingHere()) return 1;
    return QXLPostAwaitingReply(pipe, message, id, seconds, handler);
}

void QXLAccesserOncePrototype::disconnect(const QXLTransportSP& transport) {
    QXLAccesserSP keep(this);
    detachPipe(false);
    if (QXLPipePrototype* pipe = dynamic_cast<QXLPipePrototype*>(transport.get())) pipe->forceClose();
    QXLAccesserPrototype::disconnect(transport);
}

int QXLAccesserOncePrototype::opStart() {
    // A connection form, or an accesser that no director adopted: nothing
    // to start.
    if (m_pipe || m_peer || !m_director || !m_operator) return 0;
    QXLEventLoopSP loop = m_director->getEventLoop();
    if (!loop) return -1;
    if (m_name.empty() && m_factory) m_name = m_factory->getID();

    // Both ends live in this process, so they are linked: a message between
    // the director and its own operator is handed over without a system call
    // while both serve the director's loop.
    QXLEventLoopPipeSP mine, theirs;
    if (QXLSocketPairPipePrototype::createPair(mine, theirs, true) != 0) return -1;
    QXLOperatorSP op = m_operator;
    if (!op->getEventLoop()) op->setEventLoop(loop);
    boost::intrusive_ptr<QXLAccesserOncePrototype> peer(
        new QXLAccesserOncePrototype(QXLHandleSP(), QXLHandleSP(), op, 0));
    peer->setID(m_name);
    if (peer->attachPipe(theirs) != 0 || !peer->getPipe() || attachPipe(mine) != 0) {
        peer->terminate();
        return -1;
    }
    m_peer = peer;
    op->initAccesser(peer);
    if (const QXLMessage* configuration = m_director->getConfiguration()) op->setConfiguration(configuration);
    op->init();
    return 0;
}

int QXLAccesserOncePrototype::reconfigure() { return QXLAccesserPrototype::reconfigure(m_flag); }

QXLTransportSP QXLAccesserOncePrototype::getFreeTransport() { return QXLTransportSP(m_pipe); }

void QXLAccesserOncePrototype::terminate() {
    detachPipe(true);
    boost::intrusive_ptr<QXLAccesserOncePrototype> peer;
    peer.swap(m_peer);
    if (peer) peer->terminate();
    QXLAccesserSinglePrototype::terminate();
}

void QXLAccesserOncePrototype::clientDisconnected(const std::string&) {}

void QXLAccesserOncePrototype::closeAfterFork() {
    if (!m_pipe) return;
    if (QXLHandleSP r = m_pipe->getReadHandle()) r->close();
    if (QXLHandleSP w = m_pipe->getWriteHandle()) w->close();
}

}  // namespace QXL
