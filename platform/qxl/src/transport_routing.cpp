// QXLTransportPrototype: which handler gets an incoming message, and who is
// told when the connection ends.
#include <algorithm>
#include <memory>

#include "protocol/binary.h"
#include "qxl/pipe.h"
#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "transport_internal.h"

namespace QXL {

// Binary messages answer directly. In the others the iterator goes to the first "/target" and then
// from sibling to sibling, so the targets keep their order in the message. A leaf whose value
// can't be read is skipped, and a message without targets gives an empty list.
std::vector<std::string> getMessageTargets(const QXLMessage& message) {
    // The binary protocol keeps the targets beside the tree.
    if (const QXLBinary* binary = dynamic_cast<const QXLBinary*>(&message)) return binary->getTargets();
    // The others keep them as top-level "target" leaves.
    std::vector<std::string> targets;
    std::unique_ptr<const QXLMessageIterator> it(message.newIterator());
    if (!it || it->seek(std::string("/target")) != 0) return targets;
    do {
        std::string value;
        if (it->getValue(value, std::string()) == 0) targets.push_back(value);
    } while (it->nextSibling(std::string("target")) == 0);
    return targets;
}

QXLTransportPrototype::QXLTransportPrototype() : m_nextSerial(1) {}

QXLTransportPrototype::~QXLTransportPrototype() {}

// The message belongs to this call from here on, so an early return destroys it. A null id keeps
// the message's own id, or gives it a generated one when it has none.
int QXLTransportPrototype::post(QXLMessage* message, const QXLTaskHandlerSP& handler, const std::string* id,
                                bool wantReply) {
    if (message == nullptr) return -1;
    // Declared before the guard, so it is destroyed after it: the mutex is unlocked before the
    // release that may delete this object.
    transport::SelfRef keep(this);
    auto_destroy<QXLMessage> held(message);
    std::string msgId;
    if (id != nullptr) {
        // A reply to an empty id could never be told from any other message.
        if (id->empty() && wantReply) return -1;
        msgId = *id;
        if (!msgId.empty() && message->setID(msgId) != 0) return -1;
    } else if (message->getID(msgId) != 0 || msgId.empty()) {
        msgId = generateID();
        if (message->setID(msgId) != 0) return -1;
    }
    if (wantReply) {
        int type = 0;
        if (message->getType(type) != 0) type = 0;
        if (message->setType(type | QXL_TYPE_WANT_REPLY) != 0) return -1;
    }

    QXLGuard guard(m_lock);
    // Serials start at 1, so 0 marks a call that registered no handler.
    unsigned long long serial = 0;
    // The handler is registered before sending, and the lock is held across both, so a reply
    // arriving on another thread can't be looked up before its entry exists.
    if (wantReply && handler) {
        serial = m_nextSerial++;
        m_pending[msgId].push_back(Pending{serial, handler});
    }
    int rc = sendMessage(held.release());
    // A message that never left waits for no reply; its handler has the
    // answer -1 and is not told anything else.
    if (rc != 0 && serial != 0) removePending(msgId, serial);
    return rc;
}

// Several messages may wait under one id; the one posted first is dropped. Code 0 drops it
// silently, any other code is passed to its handler. The result is -1 when nothing waits for the
// id.
int QXLTransportPrototype::forgetMsg(const std::string& id, int code) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    auto it = m_pending.find(id);
    if (it == m_pending.end() || it->second.empty()) return -1;
    QXLTaskHandlerSP handler = it->second.front().handler;
    it->second.pop_front();
    if (it->second.empty()) m_pending.erase(it);
    if (code != 0 && handler) handler->connectionLost(code);
    return 0;
}

int QXLTransportPrototype::forgetAll(int code) {
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);
    std::map<std::string, std::deque<Pending> > pending;
    // Emptied before any handler runs, so a handler that posts again registers in the fresh map
    // and doesn't disturb this loop.
    pending.swap(m_pending);
    int count = 0;
    for (auto& entry : pending) {
        for (auto& p : entry.second) {
            // Waiting messages are counted, not handlers: one handler waiting for two replies is
            // told twice and adds 2.
            ++count;
            if (code != 0 && p.handler) p.handler->connectionLost(code);
        }
    }
    return count;
}

int QXLTransportPrototype::subscribe(const std::string& name, const QXLTaskHandlerSP& handler) {
    if (name.empty() || !handler) return -1;
    transport::SelfRef keep(this);
    QXLSubscriptionListenerSP listener;
    {
        QXLGuard guard(m_lock);
        // The listener is asked only about a name that had no handler; a new handler for a known
        // name just replaces the old one.
        const bool fresh = m_subscriptions.count(name) == 0;
        m_subscriptions[name] = handler;
        if (fresh) listener = m_subscriptionListener;
    }
    if (!listener || listener->subscribed(name) == 0) return 0;
    // Refused: nobody would send this transport anything for the name.
    QXLTaskHandlerSP dropped;
    QXLGuard guard(m_lock);
    auto it = m_subscriptions.find(name);
    // The lock was free while the listener ran, so another thread may have put its own handler
    // under the name; that one must stay.
    if (it != m_subscriptions.end() && it->second == handler) {
        dropped.swap(it->second);
        m_subscriptions.erase(it);
    }
    return -1;
}

// A null handler removes whatever is subscribed to the name; a given one must be the current
// handler, else the result is -1. The listener is told after the unlock.
int QXLTransportPrototype::unsubscribe(const std::string& name, const QXLTaskHandlerSP& handler) {
    transport::SelfRef keep(this);
    QXLTaskHandlerSP dropped;
    QXLSubscriptionListenerSP listener;
    {
        QXLGuard guard(m_lock);
        auto it = m_subscriptions.find(name);
        if (it == m_subscriptions.end() || (handler && it->second != handler)) return -1;
        dropped.swap(it->second);
        m_subscriptions.erase(it);
        listener = m_subscriptionListener;
    }
    if (listener) listener->unsubscribed(name);
    return 0;
}

bool QXLTransportPrototype::isSubscribed(const std::string& name) const {
    QXLGuard guard(m_lock);
    return m_subscriptions.count(name) != 0;
}

// Reads m_subscriptions without locking, so the caller must hold m_lock. The first target with a
// subscription wins: for targets "a" and "b" with only "b" subscribed, the handler of "b" is
// returned.
QXLTaskHandlerSP QXLTransportPrototype::subscriptionFor(const QXLMessage& message) const {
    if (m_subscriptions.empty()) return QXLTaskHandlerSP();
    for (const std::string& target : getMessageTargets(message)) {
        auto sub = m_subscriptions.find(target);
        if (sub != m_subscriptions.end()) return sub->second;
    }
    return QXLTaskHandlerSP();
}

// On false the message is still the caller's. One that wants a reply is refused here even when its
// target is subscribed. The handler runs outside the lock, kept alive by the local pointer.
bool QXLTransportPrototype::deliverToSubscription(QXLMessage* message) {
    if (!message) return false;
    int type = 0;
    if (message->getType(type) == 0 && (type & QXL_TYPE_WANT_REPLY) != 0) return false;
    QXLTaskHandlerSP handler;
    {
        QXLGuard guard(m_lock);
        handler = subscriptionFor(*message);
    }
    if (!handler) return false;
    transport::SelfRef keep(this);
    handler->handle(message);
    return true;
}

// A message that itself wants a reply is a request, so it is not matched even if its id equals a
// waiting one. The entry is removed at once, so the caller must run the returned handler or the
// waiting side hears nothing.
QXLTaskHandlerSP QXLTransportPrototype::takeAwaitingHandler(const QXLMessage& message) {
    int type = 0;
    if (message.getType(type) == 0 && (type & QXL_TYPE_WANT_REPLY) != 0) return QXLTaskHandlerSP();
    std::string id;
    if (message.getID(id) != 0 || id.empty()) return QXLTaskHandlerSP();
    QXLGuard guard(m_lock);
    auto it = m_pending.find(id);
    if (it == m_pending.end() || it->second.empty()) return QXLTaskHandlerSP();
    QXLTaskHandlerSP handler = it->second.front().handler;
    it->second.pop_front();
    if (it->second.empty()) m_pending.erase(it);
    return handler;
}

void QXLTransportPrototype::setSubscriptionListener(const QXLSubscriptionListenerSP& listener) {
    QXLSubscriptionListenerSP dropped;
    QXLGuard guard(m_lock);
    dropped = m_subscriptionListener;
    m_subscriptionListener = listener;
}

void QXLTransportPrototype::setDefaultHandler(const QXLTaskHandlerSP& handler) {
    QXLTaskHandlerSP dropped;
    QXLGuard guard(m_lock);
    dropped = m_default;
    m_default = handler;
}

QXLTaskHandlerSP QXLTransportPrototype::getDefaultHandler() const {
    QXLGuard guard(m_lock);
    return m_default;
}

size_t QXLTransportPrototype::pendingCount() const {
    QXLGuard guard(m_lock);
    size_t n = 0;
    for (auto& entry : m_pending) n += entry.second.size();
    return n;
}

// The caller holds m_lock. The serial picks the exact entry among those sharing an id; an entry
// already gone is no error, since a handler may have forgotten it meanwhile.
void QXLTransportPrototype::removePending(const std::string& id, unsigned long long serial) {
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return;
    auto& queue = it->second;
    auto p = std::find_if(queue.begin(), queue.end(), [serial](const Pending& e) { return e.serial == serial; });
    if (p != queue.end()) queue.erase(p);
    if (queue.empty()) m_pending.erase(it);
}

// The order is the awaited reply, then a subscription, then the default handler, then
// defaultHandler(). The first match takes the message and ends the search.
void QXLTransportPrototype::dispatchIncoming(QXLMessagePtr message) {
    if (!message) return;
    transport::SelfRef keep(this);
    QXLGuard guard(m_lock);

    std::string id;
    if (message->getID(id) == 0 && !id.empty()) {
        auto it = m_pending.find(id);
        if (it != m_pending.end() && !it->second.empty()) {
            // Copied, because the handler may change the queue while it runs. The entry stays
            // queued until the handler returns and is then removed by serial, not by position.
            Pending awaited = it->second.front();
            awaited.handler->handle(message.release());
            removePending(id, awaited.serial);
            return;
        }
    }
    if (QXLTaskHandlerSP handler = subscriptionFor(*message)) {
        handler->handle(message.release());
        return;
    }
    if (m_default) {
        // The copy keeps the handler alive if it replaces the default during its own call.
        QXLTaskHandlerSP handler = m_default;
        handler->handle(message.release());
        return;
    }
    defaultHandler(std::move(message));
}

void QXLTransportPrototype::defaultHandler(QXLMessagePtr) {}

// Everything registered is detached under the lock and told after it. A handler found in several
// places is told once, in the order pending, subscriptions, default. Code 0 clears the tables
// without telling anyone.
void QXLTransportPrototype::notifyConnectionLost(int code) {
    transport::SelfRef keep(this);
    std::vector<QXLTaskHandlerSP> told;
    {
        QXLGuard guard(m_lock);
        std::map<std::string, std::deque<Pending> > pending;
        std::map<std::string, QXLTaskHandlerSP> subscriptions;
        QXLTaskHandlerSP fallback;
        pending.swap(m_pending);
        subscriptions.swap(m_subscriptions);
        fallback.swap(m_default);
        auto add = [&told](const QXLTaskHandlerSP& h) {
            if (h && std::find(told.begin(), told.end(), h) == told.end()) told.push_back(h);
        };
        for (auto& entry : pending)
            for (auto& p : entry.second) add(p.handler);
        for (auto& entry : subscriptions) add(entry.second);
        add(fallback);
    }
    if (code == 0) return;
    for (auto& handler : told) handler->connectionLost(code);
}

void QXLPipePrototype::defaultHandler(QXLMessagePtr message) { QXLTransportPrototype::defaultHandler(std::move(message)); }

}  // namespace QXL
