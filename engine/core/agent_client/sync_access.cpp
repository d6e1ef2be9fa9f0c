/*
 * Lets code that works by blocking request and answer reach the agent through an operator's
 * accesser. A sync access hands out connections per environment id; a connection addresses a
 * message, sends it through the accesser, and reads whatever arrives next into its own queue. When
 * the access is built over an operator, the fake accesser posts through that operator and reads
 * from the operator's own accesser. Messages still unread when a connected connection is destroyed
 * go back to the access, which gives them to the next connected connection for the same id. Access
 * and connection each guard their queue with a lock of their own.
 */
#include "sync_access.h"

#include <memory>

#include "application.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "sdk/reader_writer.h"
#include "vocabulary.h"

namespace {
// Element ids of the request's destination.
constexpr int kDst = QXL::elementId("dst");
constexpr int kHost = QXL::elementId("host");
// Bits of the message type: a request that wants a reply.
const int kRequestWantsReply = 0x3;

// getID returns a reference, so it needs a string that outlives the call when there is no accesser
// to ask.
const std::string& empty_id() {
    static const std::string empty;
    return empty;
}
}  // namespace

// ---- QXCPFakeAccesser ----

QXCPFakeAccesser::QXCPFakeAccesser(boost::intrusive_ptr<QXL::QXLOperatorPrototype> op)
    : QXL::QXLAccesserOncePrototype(op, QXL::QXLOpFactorySP(), false), m_owner(nullptr) {}

// The base gets no operator here; the pointer is kept in m_owner instead. For an operator that
// owns the access built over it, a counted reference in the base would close a cycle and keep both
// alive.
QXCPFakeAccesser::QXCPFakeAccesser(Owner owner)
    : QXL::QXLAccesserOncePrototype(QXL::QXLOperatorSP(), QXL::QXLOpFactorySP(), false), m_owner(owner.op) {}

bool QXCPFakeAccesser::send(QXL::QXLMessage* msg, int timeout) {
    // Ownership is taken at once, so the message is destroyed when there is no operator to post
    // it.
    QXL::QXLMessagePtr owned(msg);
    QXL::QXLOperatorPrototype* op = target();
    if (!op) return false;
    // A message the operator refuses to post (the request's time is up, the
    // demo filter answered it) was not sent: nobody may wait for its reply.
    return op->post(owned.release(), timeout) == 0;
}

QXL::QXLMessage* QXCPFakeAccesser::receive() {
    QXL::QXLOperatorPrototype* op = target();
    // Sending goes through the operator's post, but reading goes to its accesser directly. Null
    // stands for a missing operator or accesser as well as for a read that gave nothing, and
    // waitData turns it into -1.
    if (op && op->getAccesser()) return op->getAccesser()->receive();
    return nullptr;
}

QXL::QXLMessage* QXCPFakeAccesser::receiveWithin(int ms) {
    QXL::QXLOperatorPrototype* op = target();
    if (op && op->getAccesser()) return op->getAccesser()->receiveWithin(ms);
    return nullptr;
}

// An empty id has a meaning to the caller: a connection made over such an accesser starts out not
// connected.
const std::string& QXCPFakeAccesser::getID() const {
    QXL::QXLOperatorPrototype* op = target();
    if (op && op->getAccesser()) return op->getAccesser()->getID();
    return empty_id();
}

QXL::QXLTransportSP QXCPFakeAccesser::getFreeTransport() {
    QXL::QXLOperatorPrototype* op = target();
    if (op && op->getAccesser()) return op->getAccesser()->getFreeTransport();
    return QXL::QXLTransportSP();
}

// ---- QXCPAsyncConnection ----

QXCPAsyncConnection::QXCPAsyncConnection(const QXL::QXLTransportSP& transport) : m_transport(transport) {}

// Without a transport there is nothing to forget, which counts as success here, while the calls
// that name one message or subscription return -1.
int QXCPAsyncConnection::forgetAll(int code) { return m_transport ? m_transport->forgetAll(code) : 0; }

int QXCPAsyncConnection::forgetMsg(const std::string& id, int code) {
    return m_transport ? m_transport->forgetMsg(id, code) : -1;
}

int QXCPAsyncConnection::subscribe(const std::string& name,
                                   const boost::intrusive_ptr<QXL::QXLTaskHandlerPrototype>& handler) {
    return m_transport ? m_transport->subscribe(name, handler) : -1;
}

int QXCPAsyncConnection::unsubscribe(const std::string& name,
                                     const boost::intrusive_ptr<QXL::QXLTaskHandlerPrototype>& handler) {
    return m_transport ? m_transport->unsubscribe(name, handler) : -1;
}

// ---- QXCPSyncAccess ----

QXCPSyncAccess::QXCPSyncAccess(boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser)
    : m_accesser(accesser), m_agentAvailable(true) {}

QXCPSyncAccess::QXCPSyncAccess(boost::intrusive_ptr<QXL::QXLOperatorPrototype> op)
    : m_accesser(new QXCPFakeAccesser(op)), m_agentAvailable(true) {}

QXCPSyncAccess::QXCPSyncAccess(QXCPFakeAccesser::Owner owner)
    : m_accesser(new QXCPFakeAccesser(owner)), m_agentAvailable(true) {}

QXCPSyncAccess::~QXCPSyncAccess() { dropQueuedMessages(); }

QXL::QXLConnectionInfo QXCPSyncAccess::getConnectionInfo() {
    QXL::QXLConnectionInfo info;
    QXCPApplication::instance().getConnectionInfo(info);
    return info;
}

boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> QXCPSyncAccess::getSyncConnection(const QXL::QXLEID& eid,
                                                                                        const std::string&) {
    boost::intrusive_ptr<QXCPSyncConnection> connection(new QXCPSyncConnection(this, eid));
    // Availability can only take the connected state away; a connection that found no usable
    // accesser is not turned into a connected one.
    if (connection->isConnected()) connection->setConnected(m_agentAvailable);
    if (connection->isConnected()) {
        QXL::QXLGuard guard(m_lock);
        std::vector<QXL::QXLMessagePtr>& kept = m_queue[eid];
        // Kept messages are handed over only to a connected connection; otherwise they stay for a
        // later one. They are taken from the back, so of A, B and C kept in that order, C is
        // handed over first.
        while (!kept.empty()) {
            QXL::QXLMessagePtr msg = std::move(kept.back());
            kept.pop_back();
            connection->queueMessage(msg.release());
        }
    }
    return connection;
}

boost::intrusive_ptr<QXL::QXLAsyncConnectionPrototype> QXCPSyncAccess::getAsyncConnection(const QXL::QXLEID&,
                                                                                          const std::string&) {
    // Null is returned in three cases: the agent is marked unavailable, the accesser is not a once
    // accesser, or its free transport is not a pipe.
    if (!m_agentAvailable) return nullptr;
    auto* once = dynamic_cast<QXL::QXLAccesserOncePrototype*>(m_accesser.get());
    if (!once) return nullptr;
    QXL::QXLTransportSP transport = once->getFreeTransport();
    if (!dynamic_cast<QXL::QXLPipePrototype*>(transport.get())) return nullptr;
    return new QXCPAsyncConnection(transport);
}

boost::shared_ptr<QXL::QXLVocMap> QXCPSyncAccess::getVocabulary(const QXL::QXLEID& eid, const std::string& name) {
    boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser = m_accesser;
    // A memo for this call only: the access remembers nothing between calls.
    QXCPVocabularies vocabularies = QXCPVocabularyCache().get(eid, accesser);

    QXL::auto_destroy<QXL::QXLMessage> message(QXL::QXLMsgFactory::createNew());
    if (!message.get() || message->create("packet") != 0) return boost::shared_ptr<QXL::QXLVocMap>();
    for (const QXCPVocabularies::value_type& entry : vocabularies)
        if (name.empty() || name == entry.first.getName().c_str())
            QXL::QXLVocMap::insert(message.get(), entry.first, entry.second);
    // A name that matches nothing still yields a map, over an empty packet; the pointer is empty
    // only when the packet could not be created. Callers must therefore also check the parameter
    // lookup.
    return boost::shared_ptr<QXL::QXLVocMap>(new QXL::QXLVocMap(message.release(), QXL::QXLVocMap::IDSet()));
}

void QXCPSyncAccess::dropQueuedMessages() {
    QXL::QXLGuard guard(m_lock);
    // The messages go but the map entries stay: after dropping three messages of one id, keptCount
    // gives 0 for it while keptEntries still counts the id.
    for (auto& entry : m_queue) {
        entry.second.clear();
    }
}

void QXCPSyncAccess::keepMessage(const QXL::QXLEID& eid, QXL::QXLMessage* msg) {
    QXL::QXLMessagePtr owned(msg);
    if (!owned) return;
    QXL::QXLGuard guard(m_lock);
    m_queue[eid].push_back(std::move(owned));
}

// This affects connections requested from now on; those already handed out keep their state.
void QXCPSyncAccess::setAgentAvailable(bool available) { m_agentAvailable = available; }

size_t QXCPSyncAccess::keptCount(const QXL::QXLEID& eid) const {
    QXL::QXLGuard guard(m_lock);
    // Looking up with find keeps the query from adding an entry, as the index operator would, and
    // so from changing keptEntries.
    auto it = m_queue.find(eid);
    return it == m_queue.end() ? 0 : it->second.size();
}

size_t QXCPSyncAccess::keptEntries() const {
    QXL::QXLGuard guard(m_lock);
    return m_queue.size();
}

// ---- QXCPSyncConnection ----

QXCPSyncConnection::QXCPSyncConnection(boost::intrusive_ptr<QXL::QXLAccessPrototype> access, const QXL::QXLEID& eid)
    : m_access(dynamic_cast<QXCPSyncAccess*>(access.get())), m_eid(eid), m_sending(false), m_readBoundMs(0), m_posting(0) {
    // The cast leaves m_access empty for any other kind of access, so such a connection is never
    // connected at this point, nor is one whose accesser has no id.
    setConnected(m_access && m_access->getAccesser() && !m_access->getAccesser()->getID().empty());
}

QXCPSyncConnection::~QXCPSyncConnection() {
    // A connection that is not connected gives nothing back. Each message is released to
    // keepMessage, which becomes its owner, before the emptied entries are cleared.
    if (isConnected() && m_access) {
        QXL::QXLGuard guard(m_lock);
        for (auto& entry : m_queue) m_access->keepMessage(m_eid, entry.second.release());
        m_queue.clear();
    }
}

int QXCPSyncConnection::send(QXL::QXLMessage* msg, std::string& id) {
    // The message belongs to this method from here on, also on failure: a caller must not use or
    // free it after -1.
    QXL::QXLMessagePtr owned(msg);
    if (!owned || !isConnected() || !m_access) return -1;
    boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser = m_access->getAccesser();
    address(owned.get(), id, *accesser);
    // Messages can be queued on this connection while the accesser is still sending; the flag lets
    // queueMessage recognise that moment.
    m_sending = true;
    bool sent = accesser->send(owned.release(), -1);
    m_sending = false;
    return sent ? 0 : -1;
}

void QXCPSyncConnection::address(QXL::QXLMessage* msg, std::string& id,
                                 const QXL::QXLAccesserPrototype& accesser) const {
    // A generated id is written back through the reference, so the caller knows which answer to
    // wait for.
    if (id.empty()) id = QXL::generateID();
    msg->setID(id);
    int type = 0;
    msg->getType(type);
    // The bits are added to the type the message already has: 0x4 becomes 0x7, and a second pass
    // leaves it at 0x7.
    msg->setType(type | kRequestWantsReply);
    msg->setOrigin(accesser.getID());

    std::unique_ptr<QXL::QXLMessageIterator> it(msg->newIterator());
    // A destination already in the message wins. One is added only when the seek finds none and
    // the connection has a real environment id.
    if (it && it->seek(kDst) != 0 && m_eid != QXL::QXLEID::EID_INVALID) {
        if (it->newChild(kDst) == 0) it->putObj(m_eid, kHost);
    }
}

int QXCPSyncConnection::postAsync(QXL::QXLMessage* msg, std::string& id, int seconds,
                                  const boost::intrusive_ptr<QXL::QXLReplyHandlerPrototype>& handler) {
    // On these refusals the message is neither taken nor changed and remains the caller's, unlike
    // in send, which destroys it.
    if (!msg || !isConnected() || !m_access) return 1;
    boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser = m_access->getAccesser();
    auto* once = dynamic_cast<QXL::QXLAccesserOncePrototype*>(accesser.get());
    if (!once) return 1;
    // Addressing twice changes nothing, should the request be sent
    // synchronously after all.
    address(msg, id, *accesser);
    return once->postAwaitingReply(msg, id, seconds, handler);
}

int QXCPSyncConnection::waitData() {
    if (!isConnected() || !m_access) return -1;
    boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser = m_access->getAccesser();
    // One message is read, whatever its id. A bound of 0 or less means the accesser's own receive,
    // and a time-out looks the same as a failed read.
    QXL::QXLMessage* msg = m_readBoundMs > 0 ? accesser->receiveWithin(m_readBoundMs) : accesser->receive();
    if (!msg) return -1;
    return queueMessage(msg) == 0 ? 0 : -1;
}

int QXCPSyncConnection::post(QXL::QXLMessage* msg, std::string& id) {
    if (!msg) return -1;
    QXL::QXLGuard guard(m_lock);
    // The count and the thread id are recorded under the lock, before the send, so that
    // queueMessage can tell that the calling thread is the one holding it.
    ++m_posting;
    m_poster = std::this_thread::get_id();
    int rc = send(msg, id);
    --m_posting;
    return rc;
}

int QXCPSyncConnection::queueMessage(QXL::QXLMessage* msg) {
    // Only the thread of a send running inside post() has the lock to give
    // up; a direct send() does not hold it, nor does any other thread.
    if (!m_sending || m_posting == 0 || m_poster != std::this_thread::get_id()) return QXL::QXLSyncConnectionPrototype::queueMessage(msg);
    // The caller of send() holds our lock (post); let the base take it as if
    // it were free, then hold it again for the caller.
    m_lock.unlock();
    // Another thread may take the lock during this call, so the queue may have changed by the time
    // send returns to post.
    int rc = QXL::QXLSyncConnectionPrototype::queueMessage(msg);
    m_lock.lock();
    return rc;
}
