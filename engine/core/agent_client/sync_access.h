// The panel's access object for the agent SDK's manager clients, and the
// connections it hands out.
//
// QXCPSyncAccess works over an accesser that already carries messages to the
// director or the agent, or over an in-process operator (wrapped in a
// QXCPFakeAccesser: sending posts into the operator, reading reads the
// operator's own accesser).
//
// A QXCPSyncConnection is made for one call and bound to one EID. Replies it
// read but nobody took survive it: when it is destroyed while connected they
// pass to the access, filed under its EID, and the next connected connection
// for that EID gets them back (last kept first), unless the owner drops them
// at the end of its request (dropQueuedMessages).
#pragma once

#include <map>
#include <thread>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "qxl/accesser.h"
#include "qxl/op_factory.h"
#include "qxl/operator.h"
#include "qxl/pipe.h"
#include "sdk/access.h"
#include "sdk/guid.h"
#include "sdk/lock.h"
#include "sdk/message.h"

// An accesser over an in-process operator: what is sent is posted into the
// operator, what is read comes from the operator's own accesser.
class QXCPFakeAccesser : public QXL::QXLAccesserOncePrototype {
public:
    explicit QXCPFakeAccesser(boost::intrusive_ptr<QXL::QXLOperatorPrototype> op);
    // Over the operator that owns the access this accesser serves: it holds
    // no reference, so the operator and its access do not keep each other
    // alive.
    struct Owner {
        QXL::QXLOperatorPrototype* op;
    };
    explicit QXCPFakeAccesser(Owner owner);

    // Takes msg over; false (msg destroyed) without an operator.
    bool send(QXL::QXLMessage* msg, int timeout) override;
    // The next message of the operator's accesser; null without one.
    QXL::QXLMessage* receive() override;
    QXL::QXLMessage* receiveWithin(int ms) override;
    // The id of the operator's accesser; "" without one.
    const std::string& getID() const override;
    QXL::QXLTransportSP getFreeTransport() override;

private:
    QXL::QXLOperatorPrototype* target() const { return m_owner ? m_owner : m_operator.get(); }

    QXL::QXLOperatorPrototype* m_owner;
};

// An asynchronous connection over one transport: subscriptions route the
// transport's messages addressed to a name to a handler.
class QXCPAsyncConnection : public QXL::QXLAsyncConnectionPrototype {
public:
    explicit QXCPAsyncConnection(const QXL::QXLTransportSP& transport);

    int forgetAll(int code) override;
    int forgetMsg(const std::string& id, int code) override;
    int subscribe(const std::string& name, const boost::intrusive_ptr<QXL::QXLTaskHandlerPrototype>& handler) override;
    int unsubscribe(const std::string& name,
                    const boost::intrusive_ptr<QXL::QXLTaskHandlerPrototype>& handler) override;

    const QXL::QXLTransportSP& getTransport() const { return m_transport; }

private:
    QXL::QXLTransportSP m_transport;
};

class QXCPSyncAccess : public QXL::QXLAccessPrototype {
public:
    explicit QXCPSyncAccess(boost::intrusive_ptr<QXL::QXLAccesserPrototype> accesser);
    explicit QXCPSyncAccess(boost::intrusive_ptr<QXL::QXLOperatorPrototype> op);
    // The access of an operator over itself (see QXCPFakeAccesser::Owner).
    explicit QXCPSyncAccess(QXCPFakeAccesser::Owner owner);
    ~QXCPSyncAccess() override;

    // The connection's description of the configured agent.
    QXL::QXLConnectionInfo getConnectionInfo() override;
    // Never empty; "not connected" when the accesser has no name or the
    // agent is unavailable.
    boost::intrusive_ptr<QXL::QXLSyncConnectionPrototype> getSyncConnection(const QXL::QXLEID& eid,
                                                                            const std::string& name) override;
    // Empty when the agent is unavailable or the accesser offers no
    // transport.
    boost::intrusive_ptr<QXL::QXLAsyncConnectionPrototype> getAsyncConnection(const QXL::QXLEID& eid,
                                                                              const std::string& name) override;
    using QXL::QXLAccessPrototype::getAsyncConnection;
    using QXL::QXLAccessPrototype::getVocabulary;
    // The node's vocabularies (only that of `name` when it is not empty),
    // read through a memo made for the call: from the vocabulary cache file,
    // else from the agent over this access's accesser. A node whose
    // vocabularies cannot be had gives a map without vocabulary; empty only
    // when no message can be made.
    boost::shared_ptr<QXL::QXLVocMap> getVocabulary(const QXL::QXLEID& eid, const std::string& name) override;

    // Destroys every kept message; the EID entries stay (empty).
    void dropQueuedMessages();
    // Keeps msg (taken over) for the next connection of eid; null ignored.
    void keepMessage(const QXL::QXLEID& eid, QXL::QXLMessage* msg);
    void setAgentAvailable(bool available);
    bool isAgentAvailable() const { return m_agentAvailable; }
    boost::intrusive_ptr<QXL::QXLAccesserPrototype> getAccesser() const { return m_accesser; }

    // Kept messages of eid (for diagnostics and tests); 0 when none.
    size_t keptCount(const QXL::QXLEID& eid) const;
    size_t keptEntries() const;

private:
    std::map<QXL::QXLEID, std::vector<QXL::QXLMessagePtr> > m_queue;
    boost::intrusive_ptr<QXL::QXLAccesserPrototype> m_accesser;
    mutable QXL::QXLLock m_lock;
    bool m_agentAvailable;
};

class QXCPSyncConnection : public QXL::QXLSyncConnectionPrototype {
public:
    QXCPSyncConnection(boost::intrusive_ptr<QXL::QXLAccessPrototype> access, const QXL::QXLEID& eid);
    ~QXCPSyncConnection() override;

    // Takes msg over; fills an empty id with a new one. 0 or -1.
    int send(QXL::QXLMessage* msg, std::string& id) override;
    // Addressed as send() does, on the accesser's transport when the caller
    // runs the event loop that serves it (an operator's worker, the
    // director's own operators); 1, nothing done, elsewhere.
    int postAsync(QXL::QXLMessage* msg, std::string& id, int seconds,
                  const boost::intrusive_ptr<QXL::QXLReplyHandlerPrototype>& handler) override;
    // Reads one more message from the accesser into the queue; 0 or -1.
    // A read waits at most the read bound when one is set.
    int waitData() override;
    // Milliseconds one read may wait (0: the accesser's own receive
    // time-out).
    void setReadBound(int ms) { m_readBoundMs = ms; }
    int queueMessage(QXL::QXLMessage* msg) override;
    // The base's post (send under the connection's lock), remembering that
    // the lock is held so that a reply queued from inside send can pass.
    int post(QXL::QXLMessage* msg, std::string& id) override;

    const QXL::QXLEID& getEID() const { return m_eid; }

private:
    // Gives the message its id, the reply-wanted type, the accesser's name
    // as origin and this connection's node as destination when it names
    // none.
    void address(QXL::QXLMessage* msg, std::string& id, const QXL::QXLAccesserPrototype& accesser) const;

    boost::intrusive_ptr<QXCPSyncAccess> m_access;
    QXL::QXLEID m_eid;
    bool m_sending;
    int m_readBoundMs;
    // Depth of post() calls holding m_lock around send, and their thread:
    // only that thread can give the lock up.
    int m_posting;
    std::thread::id m_poster;
};
