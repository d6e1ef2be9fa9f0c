// QXARequestContext: what servconn keeps with each pending request besides
// its copy: the request's time-out (armed only for a request that wants a
// reply and carries a time-out above 0) and its time-profile measurement
// (while profiling is on). It ends with the pending record, which removes
// the timer and writes the profile line.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "qxl/handlers.h"
#include "qxl/operator.h"
#include "sdk/message.h"
#include "time_profile.h"

class QXARequestContext {
public:
    // Fires once the request's time-out has passed: the operator answers the
    // request with 307 (notify code 5).
    class timeout_handler : public QXL::QXLTimeoutHandlerPrototype {
    public:
        explicit timeout_handler(QXARequestContext* context) : m_context(context) {}
        void timeoutEvent() override;

    private:
        QXARequestContext* m_context;  // not owned; outlives the registration
    };

    // `message`: the pending copy (owned by the operator's pending table).
    QXARequestContext(QXL::QXLMessage* message, const boost::intrusive_ptr<QXL::QXLOperatorPrototype>& op);
    ~QXARequestContext();
    QXARequestContext(const QXARequestContext&) = delete;
    QXARequestContext& operator=(const QXARequestContext&) = delete;

    // "qxa:" target (or "system"), "/" the command element's name when there
    // is one, ":" the id when it can be read: qxa:filer/download:42.
    std::string profileName() const;

    QXL::QXLMessage* getMessage() const { return m_message; }
    bool hasTimer() const { return m_timeoutHandler != nullptr; }
    const boost::intrusive_ptr<timeout_handler>& getTimer() const { return m_timeoutHandler; }

private:
    QXL::QXLMessage* m_message;
    boost::intrusive_ptr<QXL::QXLOperatorPrototype> m_operator;
    boost::intrusive_ptr<timeout_handler> m_timeoutHandler;
    QXCPTimeCheckPoint m_checkPoint;
};
