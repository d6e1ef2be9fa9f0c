// QXL::QXLOperatorPrototype: the base of every operator, the object that
// answers the messages addressed to its id. An operator is reached through
// its accesser (QXLAccesserPrototype): what arrives for it comes in through
// handleIncoming, what it sends goes out through post.
//
// An operator made by a factory lives in the process that serves it (a pool
// worker, or the director's own process); it gets its accesser through
// initAccesser, its event loop through setEventLoop and its configuration
// through setConfiguration, then init() once.
//
// Ownership of messages: handleIncoming and post take the message over;
// notify leaves it with the caller (the director overrides that, see
// director.h); setConfiguration keeps a copy and never frees the caller's.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "qxl/event_loop.h"
#include "sdk/guid.h"
#include "sdk/message.h"
#include "sdk/ref_counter.h"

namespace QXL {

class QXLAccesserPrototype;
class QXLOperatorPrototype;
typedef boost::intrusive_ptr<QXLAccesserPrototype> QXLAccesserSP;
typedef boost::intrusive_ptr<QXLOperatorPrototype> QXLOperatorSP;

class QXLOperatorPrototype : public virtual QXLRefCounter {
public:
    QXLOperatorPrototype();

    // Keeps the accesser (the previous one is released).
    virtual void initAccesser(const QXLAccesserSP& accesser);
    virtual const std::string& getID() const;
    virtual void setID(const std::string& id);
    // A new message of the default protocol (binary when none is set): root
    // "packet" with an empty "data", target `target` (none when empty),
    // origin = this operator's id, type `type`, id `id` (none when empty),
    // version `version`. Null when it cannot be made; the caller owns it.
    virtual QXLMessage* genPacket(const std::string& target, int type, const std::string& id, int version);
    // Called once after the accesser, the event loop and the configuration
    // are in place. Does nothing here.
    virtual void init();
    // init() for an operator that bundles others; here init() and 0.
    virtual int initAll();
    // Hands the message out through the operator's accesser (its send with
    // `timeout`); takes the message over. 0 when the accesser took it, -1
    // otherwise (no accesser, or the accesser refused it).
    virtual int post(QXLMessage* message, int timeout);
    // A message for this operator, from the accesser `from`; taken over. The
    // base has no commands: it drops the message.
    virtual void handleIncoming(QXLMessage* message, const QXLAccesserSP& from);
    // Bookkeeping calls between framework parts (codes are the caller's);
    // the message stays with the caller. Does nothing here.
    virtual void notify(QXLMessage* message, int code, const std::string& text);
    // The accesser's connection ended. Does nothing here (the accesser stays
    // the operator's, so an override can still compare it).
    virtual void disconnect(const QXLAccesserSP& accesser);
    // Frees the held configuration, then keeps a copy of `message` (none
    // when null) and refreshes the operator's EID from it. The caller keeps
    // its message.
    virtual void setConfiguration(const QXLMessage* message);
    // Applies the configuration; 0 here.
    virtual int reconfigure();
    ~QXLOperatorPrototype() override;

    const QXLAccesserSP& getAccesser() const { return m_Accesser; }
    // The held configuration copy (null when none); owned by the operator.
    const QXLMessage* getConfiguration() const { return m_configuration.get(); }
    QXLMessage* getConfiguration() { return m_configuration.get(); }
    const std::string& getNamespace() const { return m_namespace; }
    void setNamespace(const std::string& ns) { m_namespace = ns; }
    const QXLEventLoopSP& getEventLoop() const { return m_eventLoop; }
    void setEventLoop(const QXLEventLoopSP& loop) { m_eventLoop = loop; }
    const QXLEID& getEID() const { return m_eid; }
    // Reads the operator's EID from the configuration ("eid" under the
    // root; EID_INVALID when absent or not an EID). `force` is kept for the
    // callers' sake: the EID is re-read either way.
    void updateEID(bool force);

protected:
    std::string m_id;
    QXLAccesserSP m_Accesser;
    QXLMessagePtr m_configuration;
    std::string m_namespace;
    QXLEventLoopSP m_eventLoop;
    QXLEID m_eid;
};

}  // namespace QXL
