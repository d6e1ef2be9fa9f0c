// The accesser of one web-server connection of the panel socket. It knows
// whether the connection waits for answers: a web-server process that
// waits for a slow page is not idle, however long nothing moves.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "qxl/accesser.h"

class QXCPWebClientAccesser : public QXL::QXLAccesserOncePrototype {
public:
    QXCPWebClientAccesser(const QXL::QXLHandleSP& readHandle, const QXL::QXLHandleSP& writeHandle,
                          const QXL::QXLOperatorSP& op);

    // A message from the client: one more awaited answer when it wants a
    // reply.
    void handleIncoming(QXL::QXLMessage* message) override;
    // A message to the client: an answer, unless nothing is awaited.
    bool send(QXL::QXLMessage* message, int timeout) override;

    // Requests of the client that are not answered yet.
    int awaitedAnswers() const { return m_awaited; }

private:
    int m_awaited;
};

typedef boost::intrusive_ptr<QXCPWebClientAccesser> QXCPWebClientAccesserSP;
