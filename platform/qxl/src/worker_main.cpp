// The worker side of a QXLWorkerGroup: the forked process's accesser over
// its pipe to the director, the control messages it takes and sends, and
// its main.
#include "worker_main.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include "qxl/director.h"
#include "qxl/op_factory.h"
#include "qxl/operator_functional.h"
#include "qxl/request_receipt.h"
#include "qxl/worker_group.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "worker_control.h"

namespace QXL {

namespace {

bool g_inWorker = false;

using workers::controlMessage;
using workers::firstTarget;
using workers::kStartFailed;
using workers::kTypeLastForRequest;
using workers::receiptOf;
using workers::wantsReply;

// Announces the subscriptions made on a worker's pipe to the director, so
// that its group enters the pool in the director's subscriber table. The
// pipe owns this listener, so the pointer back stays valid while it runs.
class SubscriptionAnnouncer : public QXLSubscriptionListener {
public:
    explicit SubscriptionAnnouncer(QXLEventLoopPipePrototype* pipe) : m_pipe(pipe) {}
    int subscribed(const std::string& name) override { return announce(QXL_POOL_SUBSCRIBE, name); }
    void unsubscribed(const std::string& name) override { announce(QXL_POOL_UNSUBSCRIBE, name); }

private:
    int announce(const char* what, const std::string& name) {
        auto_destroy<QXLMessage> message = controlMessage(what, std::string(), "name", name);
        if (!message) return -1;
        // Written before anything the worker sends later, like "#done".
        return m_pipe->writeMessage(message.release(), -1);
    }

    QXLEventLoopPipePrototype* m_pipe;
};

// The worker's accesser: serves the operator over the pipe to the director,
// takes the control messages, and tells the director when a message is
// handled.
class WorkerAccesser : public QXLAccesserOncePrototype {
public:
    WorkerAccesser(const QXLHandleSP& r, const QXLHandleSP& w, const QXLOperatorSP& op)
        : QXLAccesserOncePrototype(r, w, op, 0) {
        if (m_pipe) m_pipe->setSubscriptionListener(new SubscriptionAnnouncer(m_pipe.get()));
    }

    int reportTimeout(const std::string& id, int seconds) override {
        if (seconds <= 0) return -1;
        const std::string& request = id.empty() ? m_serving : id;
        // The group re-arms the request's timer to now plus the seconds, in
        // whole seconds: a report that lands on the deadline reported last
        // for the same request would change nothing.
        const time_t deadline = time(nullptr) + seconds;
        if (m_reported && deadline == m_reportedDeadline && request == m_reportedId) return 0;
        auto_destroy<QXLMessage> report = controlMessage(QXL_POOL_TIMEOUT, request, "seconds", seconds);
        if (!report) return -1;
        flushReply();
        const int rc = writeOut(std::move(report), true);
        if (rc == 0) {
            m_reported = true;
            m_reportedId = request;
            m_reportedDeadline = deadline;
        }
        return rc;
    }

    bool send(QXLMessage* message, int timeout) override {
        if (!message) return false;
        flushReply();
        // The reply to the request being served is held back until the
        // operator is through with it: if nothing follows it, it goes as
        // the last message of the request and no "#done" is needed.
        if (m_servingWantsReply && !m_replied && isReplyToServed(*message)) {
            m_replied = true;
            m_reply.reset(message);
            return true;
        }
        // A question the page asks while it is served waits in the pipe
        // for what the worker writes next, or for its wait for an answer
        // (readMessage writes what waits first): questions sent in a row
        // reach the director in one write and wake it once, instead of
        // each on its own whenever the director was quicker than the page.
        // The end of the request writes a reply or "#done" in any case.
        if (!m_serving.empty() && wantsReply(*message) && m_pipe && m_pipe->getEventLoop() &&
            m_pipe->getEventLoop()->dispatchingHere())
            return m_pipe->sendMessage(message) == 0;
        return QXLAccesserOncePrototype::send(message, timeout);
    }

    void handleIncoming(QXLMessage* incoming) override {
        if (!incoming) return;
        auto_destroy<QXLMessage> message(incoming);
        QXLOperatorSP op = m_operator;
        if (!op) return;
        const std::string target = firstTarget(*message);
        if (target == QXL_POOL_CONFIGURE) {
            // The operator keeps a copy; the settings are gone before it
            // reconfigures.
            op->setConfiguration(message.get());
            message.reset();
            op->reconfigure();
            return;
        }
        if (target == QXL_POOL_DISCONNECT) {
            std::string name;
            std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(message.get())->newIterator());
            if (it && it->getValue(name, std::string("/data/name")) == 0) {
                if (QXLOperatorFunctionalPrototype* f = dynamic_cast<QXLOperatorFunctionalPrototype*>(op.get()))
                    f->disconnectClient(name, std::string());
            }
            return;
        }
        std::string id;
        message->getID(id);
        if (target == QXL_POOL_RECEIVED) {
            // When the director took the request that comes next.
            m_receipt = receiptOf(*message);
            m_receiptFor = id;
            return;
        }
        ReceiptClock::time_point received = ReceiptClock::now();
        const bool marked = m_receipt != ReceiptClock::time_point() && m_receiptFor == id;
        if (marked) received = m_receipt;
        m_receipt = ReceiptClock::time_point();
        if (wantsReply(*message) || marked) setServedRequestReceipt(std::min(received, ReceiptClock::now()));
        m_serving = id;
        m_servingOrigin = message->getOrigin();
        m_servingWantsReply = wantsReply(*message);
        m_replied = false;
        m_reported = false;
        op->handleIncoming(message.release(), QXLAccesserSP(this));
        m_serving.clear();
        m_servingWantsReply = false;
        m_reported = false;
        if (auto_destroy<QXLMessage> last = takeReply()) {
            int type = 0;
            if (last->getType(type) != 0) type = 0;
            if (last->setType(type | kTypeLastForRequest) == 0) {
                writeOut(std::move(last), true);
                return;
            }
            writeOut(std::move(last), true);
        }
        if (auto_destroy<QXLMessage> done = controlMessage(QXL_POOL_DONE, id)) writeOut(std::move(done), true);
    }

    void disconnect(const QXLTransportSP& transport) override {
        // The director's end closed: the worker has nothing left to serve.
        QXLEventLoopSP loop = m_operator ? m_operator->getEventLoop() : QXLEventLoopSP();
        QXLAccesserOncePrototype::disconnect(transport);
        if (loop) loop->stopLoop();
    }

private:
    // An answer (it wants none) with the served request's id, addressed to
    // its sender.
    bool isReplyToServed(const QXLMessage& message) const {
        if (wantsReply(message)) return false;
        std::string id;
        if (message.getID(id) != 0 || id != m_serving) return false;
        std::vector<std::string> targets = getMessageTargets(message);
        return targets.size() == 1 && targets.front() == m_servingOrigin;
    }
    auto_destroy<QXLMessage> takeReply() { return std::move(m_reply); }
    // Something else goes out: the reply held back goes first, as it came.
    void flushReply() {
        if (auto_destroy<QXLMessage> reply = takeReply()) writeOut(std::move(reply), true);
    }

    // When the director took the request with id m_receiptFor, as its
    // "#received" said just before it; the epoch when none is known.
    ReceiptClock::time_point m_receipt;
    std::string m_receiptFor;
    // The id of the request the operator is handling ("" between requests),
    // its sender and whether it wants a reply.
    std::string m_serving;
    std::string m_servingOrigin;
    bool m_servingWantsReply = false;
    // The served request's reply went out or is held (m_reply).
    bool m_replied = false;
    auto_destroy<QXLMessage> m_reply;
    // The last time-out report made while serving this request.
    bool m_reported = false;
    std::string m_reportedId;
    time_t m_reportedDeadline = 0;
};

void serveInWorker(QXLAccesserPrototype& owner, const QXLMessage* settings, const QXLEventLoopPipeSP& own,
                   const QXLEventLoopPipeSP& director) {
    g_inWorker = true;
    // Nothing of the director is ever destroyed in this process (it ends
    // with _exit): its objects share the parent's event loop registrations.
    QXLDirectorPrototype* parent = owner.getDirector();
    QXLDirectorSP keepDirector(parent);
    QXLOpFactorySP factory = owner.getFactory();
    if (QXLHandleSP h = director->getReadHandle()) h->close();
    if (QXLHandleSP h = director->getWriteHandle()) h->close();
    parent->prepareChild();

    // "qxcpd:webcp" in ps and top tells the pools apart; 14 characters at
    // most, as the daemon's own scan of /proc reads command names.
    if (factory) prctl(PR_SET_NAME, ("qxcpd:" + factory->getID()).substr(0, 14).c_str());
    QXLEventLoopSP loop(new QXLEventLoopPrototype());
    QXLOperatorSP op = factory ? factory->createOperator() : QXLOperatorSP();
    if (!op || !loop->isValid()) _exit(kStartFailed);
    op->setEventLoop(loop);
    QXLHandleSP r = own->getReadHandle();
    QXLHandleSP w = own->getWriteHandle();
    own->detach();
    boost::intrusive_ptr<WorkerAccesser> accesser(new WorkerAccesser(r, w, op));
    if (!accesser->getPipe()) _exit(kStartFailed);
    accesser->setID(factory->getID());
    op->initAccesser(accesser);
    if (const QXLMessage* configuration = parent->getConfiguration()) op->setConfiguration(configuration);
    op->init();
    if (settings) {
        op->setConfiguration(settings);
        op->reconfigure();
    }
    loop->loop();
    // Nothing is torn down: the process ends as it stands.
    _exit(0);
}

}  // namespace

bool QXLWorkerGroup::inWorkerProcess() { return g_inWorker; }

namespace workers {

void runWorker(QXLAccesserPrototype& owner, const QXLMessage* settings, const QXLEventLoopPipeSP& own,
               const QXLEventLoopPipeSP& director) {
    // Whatever happens, this process never returns into the director's code
    // that it copied.
    try {
        serveInWorker(owner, settings, own, director);
    } catch (...) {
        _exit(kStartFailed + 1);
    }
    _exit(0);
}

}  // namespace workers
}  // namespace QXL
