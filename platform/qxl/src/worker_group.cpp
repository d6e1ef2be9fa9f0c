// QXLWorkerGroup: forked worker processes, the requests they serve, their
// deaths and their replacements.
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "qxl/binary.h"
#include "qxl/director.h"
#include "qxl/element_ids.h"
#include "qxl/op_factory.h"
#include "qxl/operator_functional.h"
#include "qxl/socket_pipes.h"
#include "qxl/worker_group.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"

namespace QXL {

const char* const QXL_POOL_CONFIGURE = "#configure";
const char* const QXL_POOL_DISCONNECT = "#disconnect";
const char* const QXL_POOL_DONE = "#done";
const char* const QXL_POOL_SUBSCRIBE = "#subscribe";
const char* const QXL_POOL_UNSUBSCRIBE = "#unsubscribe";
const char* const QXL_POOL_TIMEOUT = "#timeout";

namespace {

constexpr int kData = elementId("data");

bool g_inWorker = false;

// On a worker's reply to the request it serves, in place of a "#done" after
// it: the reply is the last the worker sends for that request. Cleared by
// the group before the reply goes on.
constexpr int kTypeLastForRequest = 0x40000000;

const char kDiedText[] = "operator process died";
// Exit status of a worker that could not make its operator: it is replaced
// after a pause, not at once, so that a broken factory does not spin.
const int kStartFailed = 2;
// How long stop() lets workers end after SIGTERM before SIGKILL.
const int kStopGraceMs = 2000;

std::string firstTarget(const QXLMessage& message) {
    std::vector<std::string> targets = getMessageTargets(message);
    return targets.empty() ? std::string() : targets.front();
}

bool wantsReply(const QXLMessage& message) {
    int type = 0;
    return message.getType(type) == 0 && (type & QXL_TYPE_WANT_REPLY) != 0;
}

// A message holding only what an error answer and a report need of a
// request: protocol, id, origin, targets, type and time-out.
QXLMessage* requestStub(const QXLMessage& request) {
    auto_destroy<QXLMessage> stub(const_cast<QXLMessage&>(request).newInstance());
    if (!stub.get() || stub->create("packet") != 0) return nullptr;
    std::string id;
    if (request.getID(id) == 0) stub->setID(id);
    std::string origin = request.getOrigin();
    if (!origin.empty()) stub->setOrigin(origin);
    for (const std::string& target : getMessageTargets(request)) stub->addTarget(target);
    int value = 0;
    if (request.getType(value) == 0) stub->setType(value);
    if (request.getTimeout(value) == 0) stub->setTimeout(value);
    return stub.release();
}

QXLMessage* controlMessage(const char* target, const std::string& id) {
    auto_destroy<QXLMessage> message(new QXLBinary());
    if (message->create("packet") != 0 || message->setTarget(target) != 0) return nullptr;
    if (!id.empty() && message->setID(id) != 0) return nullptr;
    return message.release();
}

// A control message with one value under "data".
template <class V>
QXLMessage* controlMessage(const char* target, const std::string& id, const std::string& key, const V& value) {
    auto_destroy<QXLMessage> message(controlMessage(target, id));
    if (!message.get()) return nullptr;
    std::unique_ptr<QXLMessageIterator> it(message->newIterator());
    if (!it || it->newChild(kData) != 0 || it->putValue(value, key) != 0) return nullptr;
    it.reset();
    return message.release();
}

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
        QXLMessage* message = controlMessage(what, std::string(), "name", name);
        if (!message) return -1;
        // Written before anything the worker sends later, like "#done".
        return m_pipe->writeMessage(message, -1);
    }

    QXLEventLoopPipePrototype* m_pipe;
};

// A one-shot timer that runs a function.
class CallbackTimer : public QXLTimeoutHandlerPrototype {
public:
    explicit CallbackTimer(const std::function<void()>& fn) : m_fn(fn) {}
    void timeoutEvent() override {
        std::function<void()> fn;
        fn.swap(m_fn);
        if (fn) fn();
    }
    void cancel() { m_fn = nullptr; }

private:
    std::function<void()> m_fn;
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
        QXLMessage* report = controlMessage(QXL_POOL_TIMEOUT, request, "seconds", seconds);
        if (!report) return -1;
        flushReply();
        const int rc = writeOut(report, true);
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
            m_reply = message;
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

    void handleIncoming(QXLMessage* message) override {
        if (!message) return;
        QXLOperatorSP op = m_operator;
        if (!op) {
            message->destroy();
            return;
        }
        const std::string target = firstTarget(*message);
        if (target == QXL_POOL_CONFIGURE) {
            op->setConfiguration(message);
            message->destroy();
            op->reconfigure();
            return;
        }
        if (target == QXL_POOL_DISCONNECT) {
            std::string name;
            std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(message)->newIterator());
            if (it && it->getValue(name, std::string("/data/name")) == 0) {
                if (QXLOperatorFunctionalPrototype* f = dynamic_cast<QXLOperatorFunctionalPrototype*>(op.get()))
                    f->disconnectClient(name, std::string());
            }
            message->destroy();
            return;
        }
        std::string id;
        message->getID(id);
        m_serving = id;
        m_servingOrigin = message->getOrigin();
        m_servingWantsReply = wantsReply(*message);
        m_replied = false;
        m_reported = false;
        op->handleIncoming(message, QXLAccesserSP(this));
        m_serving.clear();
        m_servingWantsReply = false;
        m_reported = false;
        if (QXLMessage* last = takeReply()) {
            int type = 0;
            if (last->getType(type) != 0) type = 0;
            if (last->setType(type | kTypeLastForRequest) == 0) {
                writeOut(last, true);
                return;
            }
            writeOut(last, true);
        }
        if (QXLMessage* done = controlMessage(QXL_POOL_DONE, id)) writeOut(done, true);
    }

    void disconnect(const QXLTransportSP& transport) override {
        // The director's end closed: the worker has nothing left to serve.
        QXLEventLoopSP loop = m_operator ? m_operator->getEventLoop() : QXLEventLoopSP();
        QXLAccesserOncePrototype::disconnect(transport);
        if (loop) loop->stopLoop();
    }

    ~WorkerAccesser() override {
        if (QXLMessage* reply = takeReply()) reply->destroy();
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
    QXLMessage* takeReply() {
        QXLMessage* reply = m_reply;
        m_reply = nullptr;
        return reply;
    }
    // Something else goes out: the reply held back goes first, as it came.
    void flushReply() {
        if (QXLMessage* reply = takeReply()) writeOut(reply, true);
    }

    // The id of the request the operator is handling ("" between requests),
    // its sender and whether it wants a reply.
    std::string m_serving;
    std::string m_servingOrigin;
    bool m_servingWantsReply = false;
    // The served request's reply went out or is held (m_reply).
    bool m_replied = false;
    QXLMessage* m_reply = nullptr;
    // The last time-out report made while serving this request.
    bool m_reported = false;
    std::string m_reportedId;
    time_t m_reportedDeadline = 0;
};

}  // namespace

struct QXLWorkerGroup::Worker {
    unsigned key = 0;
    pid_t pid = -1;
    QXLEventLoopPipeSP pipe;
    QXLTaskHandlerSP link;
    bool lost = false;
    bool reaped = false;
    int status = 0;  // wait status once reaped
    unsigned long long busy = 0;  // serial of the request it serves
    // Control messages that wait until the worker is free.
    std::vector<QXLMessage*> control;
    // The names it subscribed to.
    std::set<std::string> names;
};

struct QXLWorkerGroup::Pending {
    unsigned long long serial = 0;
    std::string id;
    QXLMessage* stub = nullptr;     // owned
    QXLMessage* message = nullptr;  // owned while it waits for a worker
    unsigned worker = 0;
    bool wantReply = false;
    bool answered = false;  // the requester had its error answer already
    boost::intrusive_ptr<QXLTimeoutHandlerPrototype> timer;
};

class QXLWorkerGroup::Link : public QXLTaskHandlerPrototype {
public:
    Link(QXLWorkerGroup* group, unsigned key) : m_group(group), m_key(key) {}
    void handle(QXLMessage* message) override {
        if (m_group) {
            m_group->fromWorker(m_key, message);
        } else if (message) {
            message->destroy();
        }
    }
    void connectionLost(int) override {
        if (m_group) m_group->workerLost(m_key);
    }
    void forget() { m_group = nullptr; }

private:
    QXLWorkerGroup* m_group;
    unsigned m_key;
};

class QXLWorkerGroup::Timer : public QXLTimeoutHandlerPrototype {
public:
    Timer(QXLWorkerGroup* group, unsigned long long serial) : m_group(group), m_serial(serial) {}
    void timeoutEvent() override {
        if (m_group) m_group->expire(m_serial);
    }
    void forget() { m_group = nullptr; }

private:
    QXLWorkerGroup* m_group;
    unsigned long long m_serial;
};

bool QXLWorkerGroup::inWorkerProcess() { return g_inWorker; }

QXLWorkerGroup::QXLWorkerGroup(QXLAccesserPrototype& owner, int count, int limit)
    : m_owner(owner),
      m_count(std::max(1, count)),
      m_limit(std::max(m_count, limit)),
      m_growthScheduled(false),
      m_started(false),
      m_stopping(false),
      m_nextKey(0),
      m_nextSerial(0),
      m_settings(nullptr) {}

QXLWorkerGroup::~QXLWorkerGroup() {
    stop();
    if (m_settings) m_settings->destroy();
}

int QXLWorkerGroup::start() {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (m_started || !director || !director->getEventLoop() || !m_owner.getFactory()) return -1;
    m_started = true;
    director->addWorkerGroup(this);
    int started = 0;
    for (int i = 0; i < m_count; ++i)
        if (spawn() == 0) ++started;
    if (started < m_count && started > 0) scheduleRetry();
    return started > 0 ? started : -1;
}

int QXLWorkerGroup::spawn() {
    if (spawnWorker() != 0) return -1;
    pump();
    return 0;
}

int QXLWorkerGroup::spawnWorker() {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || m_stopping) return -1;
    QXLEventLoopPipeSP own, theirs;
    if (QXLSocketPairPipePrototype::createPair(own, theirs) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) workerMain(theirs, own);
    theirs.reset();

    Worker worker;
    worker.key = ++m_nextKey;
    worker.pid = pid;
    worker.pipe = own;
    worker.link = new Link(this, worker.key);
    own->setDefaultHandler(worker.link);
    m_workers[worker.key] = worker;
    if (own->init(director->getEventLoop()) != 0) {
        // Without a pipe in the loop the worker can never be reached.
        kill(pid, SIGKILL);
        Worker& w = m_workers[worker.key];
        w.lost = true;
        static_cast<Link*>(w.link.get())->forget();
        w.pipe->setDefaultHandler(QXLTaskHandlerSP());
        w.pipe.reset();
        return -1;
    }
    return 0;
}

int QXLWorkerGroup::liveCount() const {
    // A worker that ended but whose pipe is still read counts until it is
    // lost: its replacement comes then.
    int live = 0;
    for (auto& entry : m_workers)
        if (!entry.second.lost) ++live;
    return live;
}

void QXLWorkerGroup::scheduleGrowth() {
    if (m_growthScheduled || m_stopping || liveCount() >= m_limit) return;
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || !director->getEventLoop()) return;
    // Forked from the loop's timer round, never from inside a message's
    // dispatch: the pipe that is reading holds its lock, and the new
    // worker, which closes the director's pipes first, would wait for it
    // for ever.
    m_growthScheduled = true;
    boost::intrusive_ptr<CallbackTimer> timer(new CallbackTimer([this]() {
        m_growthScheduled = false;
        if (m_stopping || m_queue.empty() || freeWorker() || liveCount() >= m_limit) return;
        // A new worker takes a waiting request at once: its pipe holds it
        // until the process has started.
        if (spawnWorker() == 0) pump();
    }));
    keepTimer(timer);
}

void QXLWorkerGroup::workerMain(const QXLEventLoopPipeSP& own, const QXLEventLoopPipeSP& director) {
    // Whatever happens, this process never returns into the director's code
    // that it copied.
    try {
        serveInWorker(own, director);
    } catch (...) {
        _exit(kStartFailed + 1);
    }
    _exit(0);
}

void QXLWorkerGroup::serveInWorker(const QXLEventLoopPipeSP& own, const QXLEventLoopPipeSP& director) {
    g_inWorker = true;
    // Nothing of the director is ever destroyed in this process (it ends
    // with _exit): its objects share the parent's event loop registrations.
    QXLDirectorPrototype* parent = m_owner.getDirector();
    QXLDirectorSP keepDirector(parent);
    QXLOpFactorySP factory = m_owner.getFactory();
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
    if (m_settings) {
        op->setConfiguration(m_settings);
        op->reconfigure();
    }
    loop->loop();
    // Nothing is torn down: the process ends as it stands.
    _exit(0);
}

bool QXLWorkerGroup::submit(QXLMessage* message) {
    if (!message) return false;
    if (m_stopping) {
        message->destroy();
        return false;
    }
    if (!wantsReply(*message)) {
        const std::string name = firstTarget(*message);
        if (!name.empty() && m_known.count(name) != 0) {
            deliverEvent(name, message);
            return true;
        }
    }
    std::string id;
    message->getID(id);
    // Only an answer (it wants none itself) can be the reply to what a
    // worker asked; a request with the same id is a request.
    if (!id.empty() && !wantsReply(*message)) {
        auto out = m_outgoing.find(id);
        if (out != m_outgoing.end()) {
            unsigned key = out->second;
            m_outgoing.erase(out);
            Worker* worker = findWorker(key);
            if (worker && worker->pipe && !worker->lost) {
                worker->pipe->sendMessage(message);
            } else {
                // The worker that asked is gone; nobody waits for this.
                message->destroy();
            }
            return true;
        }
    }

    Pending pending;
    pending.serial = ++m_nextSerial;
    pending.id = id;
    pending.stub = requestStub(*message);
    pending.message = message;
    pending.wantReply = wantsReply(*message);
    int timeout = 0;
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (pending.wantReply && message->getTimeout(timeout) == 0 && timeout > 0 && director &&
        director->getEventLoop()) {
        pending.timer = new Timer(this, pending.serial);
        pending.timer->set(timeout, 0);
        director->getEventLoop()->addHandler(pending.timer);
    }
    m_pending[pending.serial] = pending;
    m_queue.push_back(pending.serial);
    pump();
    return true;
}

QXLWorkerGroup::Worker* QXLWorkerGroup::findWorker(unsigned key) {
    auto it = m_workers.find(key);
    return it == m_workers.end() ? nullptr : &it->second;
}

QXLWorkerGroup::Worker* QXLWorkerGroup::freeWorker() {
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (!w.lost && w.pipe && w.busy == 0) return &w;
    }
    return nullptr;
}

size_t QXLWorkerGroup::busyCount() const {
    size_t n = 0;
    for (auto& entry : m_workers)
        if (entry.second.busy != 0) ++n;
    return n;
}

std::vector<pid_t> QXLWorkerGroup::pids() const {
    std::vector<pid_t> out;
    for (auto& entry : m_workers)
        if (!entry.second.reaped) out.push_back(entry.second.pid);
    return out;
}

void QXLWorkerGroup::pump() {
    while (!m_queue.empty() && !m_stopping) {
        Worker* worker = freeWorker();
        if (!worker) {
            scheduleGrowth();
            return;
        }
        unsigned long long serial = m_queue.front();
        m_queue.pop_front();
        auto it = m_pending.find(serial);
        if (it == m_pending.end()) continue;
        dispatch(*worker, it->second);
    }
}

void QXLWorkerGroup::dispatch(Worker& worker, Pending& pending) {
    worker.busy = pending.serial;
    pending.worker = worker.key;
    QXLMessage* message = pending.message;
    pending.message = nullptr;
    QXLEventLoopPipeSP pipe = worker.pipe;
    // A failed write ends the pipe: workerLost answers the request.
    pipe->sendMessage(message);
}

void QXLWorkerGroup::flushControl(Worker& worker) {
    std::vector<QXLMessage*> control;
    control.swap(worker.control);
    QXLEventLoopPipeSP pipe = worker.pipe;
    for (QXLMessage* message : control) {
        if (pipe && !worker.lost) {
            pipe->sendMessage(message);
        } else {
            message->destroy();
        }
    }
}

void QXLWorkerGroup::fromWorker(unsigned key, QXLMessage* incoming) {
    if (!incoming) return;
    auto_destroy<QXLMessage> message(incoming);
    Worker* worker = findWorker(key);
    if (!worker) return;
    std::string id;
    message->getID(id);
    const std::string target = firstTarget(*message);
    if (target == QXL_POOL_DONE) {
        if (worker->busy != 0) {
            auto it = m_pending.find(worker->busy);
            if (it != m_pending.end() && it->second.id == id) finish(worker->busy);
        }
        return;
    }
    if (target == QXL_POOL_SUBSCRIBE || target == QXL_POOL_UNSUBSCRIBE) {
        std::string name;
        std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(message.get())->newIterator());
        if (it && it->getValue(name, std::string("/data/name")) == 0 && !name.empty())
            workerSubscription(*worker, name, target == QXL_POOL_SUBSCRIBE);
        return;
    }
    if (target == QXL_POOL_TIMEOUT) {
        int seconds = 0;
        std::unique_ptr<const QXLMessageIterator> it(static_cast<const QXLMessage*>(message.get())->newIterator());
        if (it && it->getValue(seconds, std::string("/data/seconds")) == 0) workerTimeout(*worker, id, seconds);
        return;
    }
    int type = 0;
    if (message->getType(type) == 0 && (type & kTypeLastForRequest) != 0) {
        // The worker's last message for the request it serves: passed on,
        // then the request is done as with "#done".
        message->setType(type & ~kTypeLastForRequest);
        const unsigned long long serial = worker->busy;
        m_owner.handleIncoming(message.release());
        auto it = m_pending.find(serial);
        if (serial != 0 && it != m_pending.end() && it->second.id == id && it->second.worker == key) finish(serial);
        return;
    }
    if (!id.empty() && (type & QXL_TYPE_WANT_REPLY) != 0) m_outgoing[id] = key;
    m_owner.handleIncoming(message.release());
}

void QXLWorkerGroup::workerSubscription(Worker& worker, const std::string& name, bool subscribed) {
    if (worker.lost) return;
    if (subscribed) {
        worker.names.insert(name);
        m_known.insert(name);
        enterName(name);
    } else if (worker.names.erase(name) != 0) {
        leaveName(name);
    }
}

size_t QXLWorkerGroup::subscriberCount(const std::string& name) const {
    size_t n = 0;
    for (auto& entry : m_workers)
        if (!entry.second.lost && entry.second.pipe && entry.second.names.count(name) != 0) ++n;
    return n;
}

void QXLWorkerGroup::enterName(const std::string& name) {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || m_stopping || m_entered.count(name) != 0) return;
    m_entered.insert(name);
    director->getSubscribers().insert(std::make_pair(name, QXLAccesserSP(&m_owner)));
}

void QXLWorkerGroup::leaveName(const std::string& name) {
    if (subscriberCount(name) != 0 || m_entered.erase(name) == 0) return;
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director) return;
    QXLDirectorPrototype::subscribers_t& table = director->getSubscribers();
    auto range = table.equal_range(name);
    for (auto it = range.first; it != range.second;) {
        if (it->second.get() == &m_owner) {
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

void QXLWorkerGroup::leaveAllNames() {
    for (auto& entry : m_workers) entry.second.names.clear();
    std::set<std::string> entered = m_entered;
    for (const std::string& name : entered) leaveName(name);
}

void QXLWorkerGroup::deliverEvent(const std::string& name, QXLMessage* incoming) {
    auto_destroy<QXLMessage> message(incoming);
    QXLDirectorPrototype* director = m_owner.getDirector();
    // The director's own operators report to the director, not to the
    // workers; what reaches them comes from outside (the agent).
    if (director && director->isLocalName(message->getOrigin())) return;
    std::vector<QXLEventLoopPipeSP> pipes;
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (!w.lost && w.pipe && w.names.count(name) != 0) pipes.push_back(w.pipe);
    }
    // A write that fails ends that worker's pipe (workerLost) and touches
    // no other.
    for (size_t i = 0; i < pipes.size(); ++i) {
        QXLMessage* out = i + 1 == pipes.size() ? message.release() : message->copy(false);
        if (out) pipes[i]->sendMessage(out);
    }
}

void QXLWorkerGroup::workerTimeout(Worker& worker, const std::string& id, int seconds) {
    if (seconds <= 0 || worker.busy == 0) return;
    auto it = m_pending.find(worker.busy);
    if (it == m_pending.end()) return;
    Pending& pending = it->second;
    QXLDirectorPrototype* director = m_owner.getDirector();
    if ((!id.empty() && pending.id != id) || !pending.timer || !director || !director->getEventLoop()) return;
    dropTimer(pending);
    pending.timer = new Timer(this, pending.serial);
    pending.timer->set(seconds, 0);
    director->getEventLoop()->addHandler(pending.timer);
}

void QXLWorkerGroup::finish(unsigned long long serial) {
    auto it = m_pending.find(serial);
    if (it == m_pending.end()) return;
    Pending pending = it->second;
    m_pending.erase(it);
    dropTimer(pending);
    if (pending.stub) pending.stub->destroy();
    if (pending.message) pending.message->destroy();
    if (Worker* worker = findWorker(pending.worker)) {
        if (worker->busy == serial) worker->busy = 0;
        flushControl(*worker);
    }
    pump();
}

void QXLWorkerGroup::dropTimer(Pending& pending) {
    if (!pending.timer) return;
    static_cast<Timer*>(pending.timer.get())->forget();
    if (QXLDirectorPrototype* director = m_owner.getDirector())
        if (director->getEventLoop()) director->getEventLoop()->delHandler(pending.timer);
    pending.timer.reset();
}

void QXLWorkerGroup::expire(unsigned long long serial) {
    auto it = m_pending.find(serial);
    if (it == m_pending.end()) return;
    Pending& pending = it->second;
    dropTimer(pending);
    QXLMessage* stub = pending.stub ? pending.stub->copy(false) : nullptr;
    const bool wantReply = pending.wantReply && !pending.answered;
    pending.answered = true;
    if (pending.worker == 0) {
        // Still waiting for a worker: it never will.
        m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), serial), m_queue.end());
        if (pending.stub) pending.stub->destroy();
        if (pending.message) pending.message->destroy();
        m_pending.erase(it);
    }
    const QXLErrorMap& errors = QXLErrors::table();
    answerError(stub, wantReply, QXLErrors::TIMEOUT, formatErrorWithCode(errors, QXLErrors::TIMEOUT), 5);
}

void QXLWorkerGroup::answerError(QXLMessage* stub, bool wantReply, int code, const std::string& text,
                                 int notifyCode) {
    auto_destroy<QXLMessage> held(stub);
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!held.get() || !director) return;
    QXLDirectorSP keep(director);
    if (wantReply) {
        if (QXLMessage* reply = makeErrorReply(*held, m_owner.getID(), code, text))
            director->handleIncoming(reply, QXLAccesserSP());
    }
    director->notify(held.release(), notifyCode, m_owner.getID());
}

void QXLWorkerGroup::workerLost(unsigned key) {
    Worker* worker = findWorker(key);
    if (!worker || worker->lost) return;
    worker->lost = true;
    static_cast<Link*>(worker->link.get())->forget();
    worker->pipe.reset();
    for (QXLMessage* message : worker->control) message->destroy();
    worker->control.clear();
    // Its subscriptions went with its pipe; its successor makes its own.
    std::set<std::string> names;
    names.swap(worker->names);
    for (const std::string& name : names) leaveName(name);
    // Answers to what this worker asked have nowhere to go.
    for (auto& out : m_outgoing)
        if (out.second == key) out.second = 0;

    QXLMessage* stub = nullptr;
    bool wantReply = false;
    unsigned long long serial = worker->busy;
    worker->busy = 0;
    if (serial != 0) {
        auto it = m_pending.find(serial);
        if (it != m_pending.end()) {
            Pending pending = it->second;
            m_pending.erase(it);
            dropTimer(pending);
            wantReply = pending.wantReply && !pending.answered;
            stub = pending.stub;
            if (pending.message) pending.message->destroy();
        }
    }
    const bool reaped = worker->reaped;
    const pid_t pid = worker->pid;
    if (m_stopping) {
        if (stub) stub->destroy();
        return;
    }
    // A worker whose connection broke may still run: it is of no use.
    if (!reaped) kill(pid, SIGKILL);
    if (stub) answerError(stub, wantReply, -1, kDiedText, 1);
    if (reaped) replace(key);
    pump();
}

void QXLWorkerGroup::reap() {
    std::vector<unsigned> ended;
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (w.reaped) continue;
        int status = 0;
        pid_t r = waitpid(w.pid, &status, WNOHANG);
        if (r == w.pid || (r < 0 && errno == ECHILD)) {
            w.reaped = true;
            w.status = r == w.pid ? status : 0;
            ended.push_back(entry.first);
        }
    }
    for (unsigned key : ended) {
        Worker* w = findWorker(key);
        if (!w) continue;
        if (w->lost) {
            replace(key);
        } else {
            // What the worker wrote before it ended is read first; the end of
            // its pipe follows. Should anything still hold the other end,
            // the pipe is closed shortly.
            scheduleClose(key);
        }
    }
}

void QXLWorkerGroup::scheduleClose(unsigned key) {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || !director->getEventLoop()) return;
    boost::intrusive_ptr<CallbackTimer> timer(new CallbackTimer([this, key]() {
        Worker* w = findWorker(key);
        if (w && !w->lost && w->pipe) {
            QXLEventLoopPipeSP pipe = w->pipe;
            pipe->forceClose();
        }
    }));
    timer->set(1, 0);
    keepTimer(timer);
}

void QXLWorkerGroup::keepTimer(const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& timer) {
    QXLEventLoopSP loop = m_owner.getDirector()->getEventLoop();
    // Timers that fired have left the loop: they need not be kept.
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                  [&](const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& t) {
                                      return !loop->hasHandler(t.get());
                                  }),
                   m_timers.end());
    m_timers.push_back(timer);
    loop->addHandler(timer);
}

void QXLWorkerGroup::replace(unsigned key) {
    bool startFailed = false;
    auto it = m_workers.find(key);
    if (it != m_workers.end()) {
        const int status = it->second.status;
        startFailed = WIFEXITED(status) && WEXITSTATUS(status) == kStartFailed;
        for (QXLMessage* message : it->second.control) message->destroy();
        m_workers.erase(it);
    }
    if (m_stopping) return;
    if (startFailed || spawn() != 0) scheduleRetry();
}

void QXLWorkerGroup::scheduleRetry() {
    QXLDirectorPrototype* director = m_owner.getDirector();
    if (!director || !director->getEventLoop() || m_stopping) return;
    boost::intrusive_ptr<CallbackTimer> timer(new CallbackTimer([this]() {
        int live = liveCount();
        bool failed = false;
        for (; live < m_count && !m_stopping; ++live) {
            if (spawn() != 0) {
                failed = true;
                break;
            }
        }
        if (failed) scheduleRetry();
    }));
    timer->set(1, 0);
    keepTimer(timer);
}

int QXLWorkerGroup::configure(const QXLMessage* settings) {
    if (m_settings) {
        m_settings->destroy();
        m_settings = nullptr;
    }
    if (settings) m_settings = settings->copy(false);
    if (!m_settings) return 0;
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (w.lost || !w.pipe) continue;
        QXLMessage* copy = m_settings->copy(false);
        if (!copy) continue;
        copy->setTarget(QXL_POOL_CONFIGURE);
        if (w.busy != 0) {
            w.control.push_back(copy);
        } else {
            w.pipe->sendMessage(copy);
        }
    }
    return 0;
}

void QXLWorkerGroup::clientDisconnected(const std::string& name) {
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (w.lost || !w.pipe) continue;
        auto_destroy<QXLMessage> notice(controlMessage(QXL_POOL_DISCONNECT, std::string()));
        if (!notice.get()) continue;
        std::unique_ptr<QXLMessageIterator> it(notice->newIterator());
        if (!it || it->newChild(kData) != 0 || it->putValue(name, std::string("name")) != 0) continue;
        if (w.busy != 0) {
            w.control.push_back(notice.release());
        } else {
            w.pipe->sendMessage(notice.release());
        }
    }
}

void QXLWorkerGroup::stop() {
    if (m_stopping) return;
    leaveAllNames();
    m_stopping = true;
    QXLDirectorPrototype* director = m_owner.getDirector();
    QXLEventLoopSP loop = director ? director->getEventLoop() : QXLEventLoopSP();
    for (auto& timer : m_timers) {
        static_cast<CallbackTimer*>(timer.get())->cancel();
        if (loop) loop->delHandler(timer);
    }
    m_timers.clear();
    for (auto& entry : m_pending) {
        dropTimer(entry.second);
        if (entry.second.stub) entry.second.stub->destroy();
        if (entry.second.message) entry.second.message->destroy();
    }
    m_pending.clear();
    m_queue.clear();
    m_outgoing.clear();

    std::vector<pid_t> running;
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (w.link) static_cast<Link*>(w.link.get())->forget();
        if (w.pipe) {
            QXLEventLoopPipeSP pipe;
            pipe.swap(w.pipe);
            pipe->setDefaultHandler(QXLTaskHandlerSP());
            pipe->forceClose();
        }
        for (QXLMessage* message : w.control) message->destroy();
        w.control.clear();
        if (!w.reaped) {
            kill(w.pid, SIGTERM);
            running.push_back(w.pid);
        }
    }
    m_workers.clear();
    // Bounded wait, then the hard way: no worker outlives its group.
    for (int waited = 0; !running.empty(); waited += 10) {
        for (auto it = running.begin(); it != running.end();) {
            pid_t r = waitpid(*it, nullptr, WNOHANG);
            if (r == *it || (r < 0 && errno == ECHILD)) {
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        if (running.empty()) break;
        if (waited >= kStopGraceMs) {
            for (pid_t pid : running) {
                kill(pid, SIGKILL);
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        usleep(10000);
    }
    if (director) director->removeWorkerGroup(this);
}

void QXLWorkerGroup::closeAfterFork() {
    for (auto& entry : m_workers) {
        Worker& w = entry.second;
        if (!w.pipe) continue;
        if (QXLHandleSP h = w.pipe->getReadHandle()) h->close();
        if (QXLHandleSP h = w.pipe->getWriteHandle()) h->close();
    }
}

}  // namespace QXL
