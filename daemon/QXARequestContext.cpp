/*
 * Follows one pending agent request with a timer and a profile checkpoint. The constructor sets
 * them up, the destructor takes the timer off the loop and finishes the checkpoint, and a timer
 * that fires first makes the operator end the request through notify. The context refers to the
 * message without owning it, so the message must stay alive until the destructor is done.
 */
#include "QXARequestContext.h"

#include <memory>

#include "QXCPQXAServConnection.h"
#include "application.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "sdk/message_iterator.h"

namespace {

constexpr int kData = QXL::elementId("data");

}  // namespace

void QXARequestContext::timeout_handler::timeoutEvent() {
    QXL::QXLOperatorPrototype* op = m_context->m_operator.get();
    // The requester learns only that its time-out passed; the log names the
    // request the agent left unanswered.
    int seconds = -1;
    m_context->m_message->getTimeout(seconds);
    const std::string origin = m_context->m_message->getOrigin();
    mainLog.warning("%s%s%s: no answer from the agent within %d s, answered with the time-out error",
                    m_context->profileName().c_str(), origin.empty() ? "" : " from ", origin.c_str(), seconds);
    // The notify removes the pending record and with it this context.
    boost::intrusive_ptr<QXL::QXLOperatorPrototype> keep(op);
    // The context holds a reference to the operator and goes away during this call; keep holds the
    // operator until notify returns. Do not touch m_context after this line.
    op->notify(m_context->m_message, QXCPQXAServConnection::NOTIFY_TIMEOUT, std::string());
}

QXARequestContext::QXARequestContext(QXL::QXLMessage* message,
                                     const boost::intrusive_ptr<QXL::QXLOperatorPrototype>& op)
    : m_message(message), m_operator(op) {
    // A request without a reply leaves here, so it gets neither a timer nor a checkpoint.
    if (!message || !wantsReply(message)) return;
    int timeout = -1;
    message->getTimeout(timeout);
    if (timeout > 0) {
        QXL::QXLEventLoopSP loop = m_operator ? m_operator->getEventLoop() : QXL::QXLEventLoopSP();
        m_timeoutHandler = new timeout_handler(this);
        m_timeoutHandler->set(timeout, 0);
        if (loop) loop->addHandler(m_timeoutHandler);
        m_timeoutHandler->setOneShot(true);
    }
    if (QXCPApplication::instance().isProfiling())
        m_checkPoint = QXCPTimeProfilePrototype::current().start(profileName());
}

QXARequestContext::~QXARequestContext() {
    // The handler has a bare pointer to this context, so it must leave the loop before the context
    // is gone; a later firing would reach freed memory.
    if (m_timeoutHandler && m_operator && m_operator->getEventLoop())
        m_operator->getEventLoop()->delHandler(m_timeoutHandler);
    if (QXCPApplication::instance().isProfiling()) QXCPTimeProfilePrototype::current().finish(m_checkPoint);
}

// Looks under "data" for a child named like the target and takes that child's first child as the
// command. If any step fails, the command part is left out: an empty target without a command and
// with id 42 gives "qxa:system:42".
std::string QXARequestContext::profileName() const {
    std::string target = m_message->getTarget();
    if (target.empty()) target = "system";
    std::string name = "qxa:" + target;
    std::unique_ptr<const QXL::QXLMessageIterator> it(static_cast<const QXL::QXLMessage*>(m_message)->newIterator());
    if (it && it->seek(kData) == 0 && it->firstChild(target) == 0 && it->firstChild() == 0)
        name += "/" + it->getName();
    std::string id;
    if (m_message->getID(id) == 0) name += ":" + id;
    return name;
}
