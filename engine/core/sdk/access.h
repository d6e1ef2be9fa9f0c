// Access objects and connections of the agent SDK. Agent clients are built
// from an EID and an access provider; to send a command they ask the
// provider for an access object and the access object for a connection: a
// synchronous one, which sends a request and waits for the reply with the
// same id, or an asynchronous one for subscriptions.
#pragma once

#include <ctime>
#include <map>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "sdk/connection_info.h"
#include "sdk/guid.h"
#include "sdk/lock.h"
#include "sdk/message.h"
#include "sdk/ref_counter.h"

namespace QXL {

class QXLAccessPrototype;
class QXLSyncConnectionPrototype;
class QXLTimeoutHandlerPrototype;
// Told about the life of a connection the caller asked for.
class QXLConnectionHandlerPrototype : public virtual QXLRefCounter {
public:
    virtual ~QXLConnectionHandlerPrototype() {}
};
class QXLVocMap;

class QXLTaskHandlerPrototype;

class QXLConnectionPrototype : public virtual QXLRefCounter {
public:
    virtual int forgetAll(int) = 0;
    virtual int forgetMsg(const std::string& id, int) = 0;
    virtual bool isAsync() const = 0;
    virtual void close() {}
    virtual ~QXLConnectionPrototype() {}
};

// An asynchronous connection: data messages of a subscription reach the
// handler given with it.
class QXLAsyncConnectionPrototype : public QXLConnectionPrototype {
public:
    bool isAsync() const override { return true; }
    virtual int subscribe(const std::string& name, const boost::intrusive_ptr<QXLTaskHandlerPrototype>& handler) = 0;
    virtual int unsubscribe(const std::string& name, const boost::intrusive_ptr<QXLTaskHandlerPrototype>& handler) = 0;
};

class QXLAccessProviderPrototype : public virtual QXLRefCounter {
public:
    virtual boost::intrusive_ptr<QXLAccessPrototype> getAccess() = 0;
    virtual QXLEID getRootEID() const = 0;
    virtual ~QXLAccessProviderPrototype() {}
};

// The base of access objects. The defaults answer "nothing available".
class QXLAccessPrototype : public QXLAccessProviderPrototype {
public:
    boost::intrusive_ptr<QXLAccessPrototype> getAccess() override { return this; }
    QXLEID getRootEID() const override { return QXLEID(); }

    virtual int prepare() { return 0; }
    virtual QXLConnectionInfo getConnectionInfo() { return QXLConnectionInfo(); }
    virtual boost::intrusive_ptr<QXLAsyncConnectionPrototype> getAsyncConnection(const QXLEID& eid,
                                                                                 const std::string& name) = 0;
    virtual boost::intrusive_ptr<QXLSyncConnectionPrototype> getSyncConnection(const QXLEID& eid,
                                                                               const std::string& name) = 0;
    // A connection of the caller's own to another endpoint; none by default.
    virtual boost::intrusive_ptr<QXLAsyncConnectionPrototype> getAsyncConnection(
        const QXLEID& eid, const QXLEID& second, const boost::intrusive_ptr<QXLConnectionHandlerPrototype>& handler,
        const QXLConnectivityInfo* endpoint) {
        (void)eid, (void)second, (void)handler, (void)endpoint;
        return nullptr;
    }
    virtual void registerTimer(const boost::intrusive_ptr<QXLTimeoutHandlerPrototype>& timer) { (void)timer; }
    virtual boost::shared_ptr<QXLVocMap> getVocabulary(const QXLEID& eid) { return getVocabulary(eid, std::string()); }
    virtual boost::shared_ptr<QXLVocMap> getVocabulary(const QXLEID& eid, const std::string& name) {
        (void)eid, (void)name;
        return boost::shared_ptr<QXLVocMap>();
    }
};

// Told, once, how an asynchronous request ended: by the event loop that
// serves its connection, never in the middle of another request.
class QXLReplyHandlerPrototype : public virtual QXLRefCounter {
public:
    // The reply arrived (taken over).
    virtual void replyArrived(QXLMessage* reply) = 0;
    // No reply will come: the time-out passed or the connection ended (a
    // QXL_OUTCOME_* code).
    virtual void replyMissing(int outcome) = 0;
    ~QXLReplyHandlerPrototype() override {}
};

// The base of synchronous connections: a queue of received messages that
// nobody has taken yet, by id. waitForMsg reads more through waitData until
// the awaited message is there; every wait is bounded by the connection's
// time-out (seconds; 0 waits as long as waitData blocks).
class QXLSyncConnectionPrototype : public QXLConnectionPrototype {
public:
    QXLSyncConnectionPrototype() : m_connected(false), m_timeout(0) {}
    ~QXLSyncConnectionPrototype() override;

    int forgetAll(int) override;
    int forgetMsg(const std::string& id, int) override;
    bool isAsync() const override { return false; }

    // Hands a message to the peer through send() with the connection's lock
    // held; fills `id` when it was empty. 0 or -1.
    virtual int post(QXLMessage* msg, std::string& id);
    virtual int subscribe(const std::string&) { return 0; }
    virtual int unsubscribe(const std::string&) { return 0; }
    // Sends a request and returns without waiting: the reply, or the news
    // that none came within `seconds` or that the connection ended, reaches
    // `handler` from the event loop that serves this connection. Only when
    // the calling thread runs that loop now, so that it gets back to the
    // loop; otherwise 1, the message untouched: the caller posts and waits
    // as before. Else takes the message over and fills an empty `id`: 0
    // sent, -1 not sent (the handler is told nothing). None here: 1.
    virtual int postAsync(QXLMessage* msg, std::string& id, int seconds,
                          const boost::intrusive_ptr<QXLReplyHandlerPrototype>& handler) {
        (void)msg, (void)id, (void)seconds, (void)handler;
        return 1;
    }
    // The next message, or null when none can be read.
    virtual QXLMessage* waitForMsg();
    // The message with that id (the caller owns it), or null when the peer
    // has nothing more to give or the time-out ran out.
    virtual QXLMessage* waitForMsg(const std::string& id);
    virtual bool isConnected() const { return m_connected; }
    virtual int queueMessage(QXLMessage* msg);
    virtual int send(QXLMessage* msg, std::string& id) = 0;
    // Reads one more message into the queue: 0, or -1 when nothing could be
    // read.
    virtual int waitData() = 0;

    void setConnected(bool connected) { m_connected = connected; }
    void setTimeout(int seconds) { m_timeout = seconds; }
    int getTimeout() const { return m_timeout; }

protected:
    bool m_connected;
    int m_timeout;
    QXLLock m_lock;
    std::multimap<std::string, QXLMessagePtr> m_queue;
};

}  // namespace QXL
