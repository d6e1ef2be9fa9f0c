// QXLDirectorPrototype: the operator table, starting the pools, clients,
// listeners, the SIGCHLD watch and the end of it all.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "child_watch.h"
#include "qxl/director.h"
#include "qxl/memory_return.h"
#include "qxl/op_factory.h"
#include "qxl/pipe.h"
#include "qxl/pipe_factory.h"
#include "qxl/worker_group.h"

namespace QXL {

// Reads the SIGCHLD pipe in the event loop and reaps.
class QXLDirectorPrototype::ChildWatch : public QXLIOHandlerPrototype {
public:
    explicit ChildWatch(QXLDirectorPrototype* director) : m_director(director) {}
    void ioReady(int fd, int) override {
        char buffer[64];
        // The pipe does not block, so the loop ends once it is empty and several signals lead to
        // one pass of reaping. Draining comes first: a child that ends during the reaping leaves a
        // new byte and wakes the loop again.
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        if (m_director) m_director->reapChildren();
    }
    // After this call ioReady() still empties the pipe but reaps nothing.
    void forget() { m_director = nullptr; }

private:
    QXLDirectorPrototype* m_director;
};

QXLDirectorPrototype::QXLDirectorPrototype(const std::string& name, const QXLEventLoopSP& loop,
                                           const QXLMessage* configuration)
    : m_clientCounter(0), m_shutdown(false) {
    setID(name);
    setEventLoop(loop);
    if (configuration) setConfiguration(configuration);
}

QXLDirectorPrototype::~QXLDirectorPrototype() { shutdown(); }

// Answers how many accessers were entered. A null `names` admits every factory; otherwise only the
// listed IDs are taken. An ID that is empty, equal to the director's own or already in the table
// is passed over, so calling this again does not replace a running accesser.
int QXLDirectorPrototype::addOperators(const std::vector<std::string>* names, const char*) {
    int entered = 0;
    // A copy: making operators may make factories too.
    std::vector<QXLOpFactory*> factories = QXLOpFactory::getOperatorsList();
    for (QXLOpFactory* raw : factories) {
        QXLOpFactorySP factory(raw);
        const std::string& id = factory->getID();
        if (id.empty() || id == getID() || m_accessers.count(id)) continue;
        if (names && std::find(names->begin(), names->end(), id) == names->end()) continue;
        QXLOperatorSP op = factory->createOperator();
        if (!op) continue;
        QXLAccesserSP accesser = factory->createAccesser(op);
        if (!accesser) continue;
        accesser->setDirector(this);
        m_accessers[id] = accesser;
        ++entered;
    }
    return entered;
}

// The watch is set up before the first accesser starts, so a child that ends at once still wakes
// the loop. One accesser failing does not keep the others from starting; it only turns the result
// into -1.
int QXLDirectorPrototype::runOperators() {
    if (!getEventLoop()) return -1;
    if (startChildWatch() != 0) return -1;
    int rc = 0;
    // A copy: an accesser that fails to start may change the table.
    accessers_t accessers = m_accessers;
    for (auto& entry : accessers) {
        if (entry.second && entry.second->opStart() != 0) rc = -1;
    }
    return rc;
}

int QXLDirectorPrototype::startChildWatch() {
    if (m_watchRead.isValid()) return 0;
    int fds[2];
    // Both ends must not block: ioReady() reads until nothing is left, and the signal handler must
    // not hang on a full pipe.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    m_watchRead.reset(fds[0]);
    m_watchWrite.reset(fds[1]);
    boost::intrusive_ptr<QXLIOHandlerPrototype> handler(new ChildWatch(this));
    if (getEventLoop()->addHandle(m_watchRead.get(), handler, QXL_IO_READ) != 0 ||
        childwatch::add(m_watchWrite.get()) != 0) {
        // This also undoes a half-finished start, since removing a descriptor that was never
        // registered matches no slot.
        stopChildWatch();
        return -1;
    }
    return 0;
}

void QXLDirectorPrototype::stopChildWatch() {
    // The slot is cleared before the descriptor is closed. In the other order the signal handler
    // could write its byte into an unrelated file that had been given the same number.
    if (m_watchWrite.isValid()) childwatch::remove(m_watchWrite.get());
    if (m_watchRead.isValid() && getEventLoop()) getEventLoop()->removeHandle(m_watchRead.get());
    m_watchRead.close();
    m_watchWrite.close();
}

void QXLDirectorPrototype::reapChildren() {
    // A copy: replacing a worker can run anything.
    std::vector<QXLWorkerGroup*> groups = m_groups;
    // The groups are plain pointers, so each one is looked up again before use: reaping an earlier
    // group may have removed it.
    for (QXLWorkerGroup* group : groups)
        if (std::find(m_groups.begin(), m_groups.end(), group) != m_groups.end()) group->reap();
}

// A group is entered once, however often it is added. The list does not own it, so it has to be
// taken out before it is destroyed.
void QXLDirectorPrototype::addWorkerGroup(QXLWorkerGroup* group) {
    if (std::find(m_groups.begin(), m_groups.end(), group) == m_groups.end()) m_groups.push_back(group);
}

void QXLDirectorPrototype::removeWorkerGroup(QXLWorkerGroup* group) {
    m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), group), m_groups.end());
}

// Runs in a process just forked. The signal slots are reset before the pipe is closed, because the
// pipe is shared with the parent and a byte written here would wake the parent's loop.
void QXLDirectorPrototype::prepareChild() {
    childwatch::resetInChild();
    m_watchRead.close();
    m_watchWrite.close();
    for (auto& entry : m_accessers)
        if (entry.second) entry.second->closeAfterFork();
    for (auto& entry : m_subscribers)
        if (entry.second) entry.second->closeAfterFork();
    if (m_Accesser) m_Accesser->closeAfterFork();
    for (QXLWorkerGroup* group : m_groups) group->closeAfterFork();
    // Clients, the link to an operator of this process, and any connection
    // such an operator made (an agent connection) alike.
    QXLAccesserOncePrototype::closeAllAfterFork();
    for (auto& entry : m_listeners) {
        if (!entry.second.listener) continue;
        if (QXLHandleSP handle = entry.second.listener->getHandle()) handle->close();
    }
    // The hook runs when the inherited connections have been closed but before the pipes' buffers
    // are released.
    if (m_forkHook) m_forkHook();
    // What the parent's pipes held (requests on their way, answers not yet
    // written) is no business of this process.
    QXLBufferedPipePrototype::releaseAllBuffersAfterFork();
    returnFreeMemory();
}

int QXLDirectorPrototype::stop() {
    if (getEventLoop()) getEventLoop()->stopLoop();
    return 0;
}

// Runs once, either by a direct call or from the destructor. In the destructor the count may
// already be zero, and then no reference is taken, since dropping it would destroy the object a
// second time. The tables are swapped into locals first, so a terminate() that calls back into the
// director finds them empty and cannot disturb the loops.
void QXLDirectorPrototype::shutdown() {
    if (m_shutdown) return;
    m_shutdown = true;
    // Terminated clients drop their references to the director.
    QXLDirectorSP keep(refCount() > 0 ? this : nullptr);
    accessers_t accessers;
    accessers.swap(m_accessers);
    subscribers_t subscribers;
    subscribers.swap(m_subscribers);
    listeners_t listeners;
    listeners.swap(m_listeners);
    // Listeners close first, so that no new client comes in while the accessers are being ended.
    for (auto& entry : listeners)
        if (entry.second.listener) entry.second.listener->close();
    for (auto& entry : accessers)
        if (entry.second) entry.second->terminate();
    for (auto& entry : subscribers)
        if (entry.second) entry.second->terminate();
    QXLAccesserSP own = m_Accesser;
    if (own) own->terminate();
    m_Accesser.reset();
    stopChildWatch();
    m_groups.clear();
    // `keep` goes last: the director may end here when the accessers held
    // the last references to it.
}

QXLAccesserSP QXLDirectorPrototype::findAccesser(const std::string& name) const {
    auto it = m_accessers.find(name);
    return it == m_accessers.end() ? QXLAccesserSP() : it->second;
}

// Looks at the director's own ID and the accessers only; a name that exists just as a subscription
// is not local.
bool QXLDirectorPrototype::isLocalName(const std::string& name) const {
    if (name.empty()) return false;
    return name == getID() || m_accessers.count(name) != 0;
}

int QXLDirectorPrototype::newClientStub(void* self, boost::intrusive_ptr<QXLEventLoopPipePrototype> pipe) {
    return static_cast<QXLDirectorPrototype*>(self)->newClient(pipe);
}

QXLNewClientDelegate QXLDirectorPrototype::newClientDelegate() {
    return QXLNewClientDelegate::fromStub(this, &QXLDirectorPrototype::newClientStub);
}

// Answers 0 in every case, also when no client was made. The pipe is detached only after the new
// accesser has a pipe on the same handles and stands in the table; on the early return it is left
// as it came.
int QXLDirectorPrototype::newClient(const QXLEventLoopPipeSP& pipe) {
    if (!pipe) return 0;
    QXLAccesserOnceSP accesser(
        new QXLAccesserOncePrototype(pipe->getReadHandle(), pipe->getWriteHandle(), QXLOperatorSP(this), 0));
    if (!accesser->getPipe()) {
        accesser->terminate();
        return 0;
    }
    // The counter only goes up, so the first client is \"client1\" and a name is not used again
    // after its client has left.
    const std::string name = "client" + std::to_string(++m_clientCounter);
    accesser->setID(name);
    m_accessers[name] = accesser;
    pipe->detach();
    return 0;
}

int QXLDirectorPrototype::addListener(const QXLConnectivityInfo& endpoint) {
    boost::intrusive_ptr<QXLGenericListenerPrototype> listener = getPipeFactory().createListener(endpoint.getType());
    if (!listener) {
        errno = EINVAL;
        return -1;
    }
    // The delegate is set before listening starts, so that the first connection already has a
    // receiver.
    listener->advice(newClientDelegate());
    if (listener->listen(endpoint, getEventLoop()) != 0) return -1;
    listener_t entry;
    entry.listener = listener;
    entry.endpoint = listener->getEndpoint();
    // The table is keyed by type: a second endpoint of the same type takes the place of the first
    // entry. The stored endpoint is the one the listener reports after listen(), which need not
    // equal the one asked for.
    m_listeners[endpoint.getType()] = entry;
    return 0;
}

// Takes the accesser out of both tables under every name it has before terminating it, so that
// routing no longer finds it while it ends.
void QXLDirectorPrototype::disconnect(const QXLAccesserSP& accesser) {
    if (!accesser) return;
    QXLAccesserSP keep = accesser;
    for (auto it = m_accessers.begin(); it != m_accessers.end();) {
        if (it->second == accesser) {
            it = m_accessers.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
        if (it->second == accesser) {
            it = m_subscribers.erase(it);
        } else {
            ++it;
        }
    }
    // The name is read before terminate() and handed to the broadcast, which tells the others who
    // left.
    const std::string name = accesser->getID();
    accesser->terminate();
    broadcastDisconnect(accesser, name, std::string(), std::string(), std::string(), std::string());
}

void QXLDirectorPrototype::broadcastDisconnect(const QXLAccesserSP& accesser, const std::string& name,
                                               const std::string&, const std::string&, const std::string&,
                                               const std::string&) {
    if (name.empty()) return;
    // Works on a copy, as clientDisconnected() may change the table. The director's own accesser
    // is not part of the table and is told separately below.
    accessers_t accessers = m_accessers;
    for (auto& entry : accessers) {
        if (entry.second && entry.second != accesser && entry.second->wantDisconnects())
            entry.second->clientDisconnected(name);
    }
    QXLAccesserSP own = m_Accesser;
    if (own && own != accesser && own->wantDisconnects()) own->clientDisconnected(name);
}

}  // namespace QXL
