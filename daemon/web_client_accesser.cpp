/*
 * Counts the client's requests that want a reply on the way in and takes one off for an answer on
 * the way out, with the base class doing the actual work. The count rises before the base handles
 * the request, so an answer sent during that handling already finds it.
 */
#include "web_client_accesser.h"

QXCPWebClientAccesser::QXCPWebClientAccesser(const QXL::QXLHandleSP& readHandle, const QXL::QXLHandleSP& writeHandle,
                                             const QXL::QXLOperatorSP& op)
    : QXL::QXLAccesserOncePrototype(readHandle, writeHandle, op, 0), m_awaited(0) {}

void QXCPWebClientAccesser::handleIncoming(QXL::QXLMessage* message) {
    int type = 0;
    if (message && message->getType(type) == 0 && (type & QXL::QXL_TYPE_WANT_REPLY) != 0) ++m_awaited;
    QXL::QXLAccesserOncePrototype::handleIncoming(message);
}

bool QXCPWebClientAccesser::send(QXL::QXLMessage* message, int timeout) {
    // A late answer after a time-out's answer finds nothing awaited.
    if (message && m_awaited > 0) --m_awaited;
    return QXL::QXLAccesserOncePrototype::send(message, timeout);
}
