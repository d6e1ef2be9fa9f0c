// QXLAccesserPrototype's defaults and the single accesser.
#include "qxl/accesser.h"
#include "qxl/director.h"
#include "qxl/op_factory.h"
#include "qxl/worker_group.h"

namespace QXL {

namespace {
// Allocated once and never freed, so the reference getID() hands out stays valid even while static
// objects are being destroyed at exit.
const std::string& emptyName() {
    static const std::string* empty = new std::string();
    return *empty;
}
}  // namespace

QXLAccesserPrototype::QXLAccesserPrototype(const QXLOperatorSP& op, const QXLOpFactorySP& factory)
    : m_operator(op), m_factory(factory), m_director(nullptr) {}

QXLAccesserPrototype::~QXLAccesserPrototype() {}

// Takes the message over. The director, when there is one, gets it in preference to the operator;
// with neither, `owned` frees it on return.
void QXLAccesserPrototype::handleIncoming(QXLMessage* message) {
    QXLMessagePtr owned(message);
    if (!owned) return;
    // Holds a reference for the whole call, so a handler that drops the last other one does not
    // free the accesser under its own feet.
    QXLAccesserSP self(this);
    if (m_director) {
        QXLDirectorSP director(m_director);
        director->handleIncoming(owned.release(), self);
    } else if (QXLOperatorSP op = m_operator) {
        op->handleIncoming(owned.release(), self);
    }
}

// There is nothing to send over here, yet the message is still taken over and freed: after false
// the caller must not touch or resend it.
bool QXLAccesserPrototype::send(QXLMessage* message, int) {
    QXLMessagePtr dropped(message);
    return false;
}

QXLMessage* QXLAccesserPrototype::receive() { return nullptr; }

QXLMessage* QXLAccesserPrototype::receiveWithin(int) { return receive(); }

int QXLAccesserPrototype::unqueue() { return 0; }

void QXLAccesserPrototype::transportReady(const QXLTransportSP&) { unqueue(); }

int QXLAccesserPrototype::init() { return 0; }

void QXLAccesserPrototype::disconnect(const QXLTransportSP&) {
    QXLAccesserSP self(this);
    if (m_director) {
        QXLDirectorSP director(m_director);
        director->disconnect(self);
    } else if (QXLOperatorSP op = m_operator) {
        op->disconnect(self);
    }
}

int QXLAccesserPrototype::opStart() { return 0; }

void QXLAccesserPrototype::handleFinish(const std::string&) {}

int QXLAccesserPrototype::cancel(const std::string&) { return -1; }

const std::string& QXLAccesserPrototype::getID() const { return m_factory ? m_factory->getID() : emptyName(); }

void QXLAccesserPrototype::setID(const std::string&) {}

void QXLAccesserPrototype::handleTimeout(const std::string&) {}

int QXLAccesserPrototype::reconfigure() { return reconfigure(true); }

// With `apply` false nothing happens and the answer is 0; without an operator it is -1. The
// configuration is set before the operator's reconfigure() runs, so that call already sees the new
// document, or null when there is no director.
int QXLAccesserPrototype::reconfigure(bool apply) {
    if (!apply) return 0;
    QXLOperatorSP op = m_operator;
    if (!op) return -1;
    op->setConfiguration(m_director ? m_director->getConfiguration() : nullptr);
    return op->reconfigure();
}

int QXLAccesserPrototype::getState() const { return 0; }

QXLTransportSP QXLAccesserPrototype::getFreeTransport() { return QXLTransportSP(); }

// Drops only this accesser's reference; the operator lives on while others hold it. Later calls
// find no operator, so reconfigure(true) gives -1.
void QXLAccesserPrototype::terminate() { m_operator.reset(); }

bool QXLAccesserPrototype::wantDisconnects() const { return false; }

bool QXLAccesserPrototype::sendDisconnects() const { return false; }

int QXLAccesserPrototype::stopReading() { return -1; }

int QXLAccesserPrototype::startReading() { return -1; }

void QXLAccesserPrototype::rememberMessage(const QXLMessage&, const QXLTransportSP&) {}

void QXLAccesserPrototype::forgetMessage(const std::string&) {}

void QXLAccesserPrototype::disconnectMessages(const QXLTransportSP&) {}

int QXLAccesserPrototype::getTimeoutLimit() const { return 0; }

int QXLAccesserPrototype::recalculatePriority(int, int) { return 0; }

void QXLAccesserPrototype::timeoutEvent() {}

void QXLAccesserPrototype::clientDisconnected(const std::string&) {}

int QXLAccesserPrototype::reportTimeout(const std::string&, int) { return 0; }

void QXLAccesserPrototype::closeAfterFork() {}

// QXLAccesserSinglePrototype.

QXLAccesserSinglePrototype::QXLAccesserSinglePrototype(const QXLOperatorSP& op, const QXLOpFactorySP& factory)
    : QXLAccesserPrototype(op, factory) {}

QXLAccesserSinglePrototype::~QXLAccesserSinglePrototype() {}

// Without a director no process is forked and send() serves the operator in this process. An
// existing group makes a repeated call a no-op. start() returns the number of workers, turned here
// into 0 or -1.
int QXLAccesserSinglePrototype::opStart() {
    if (!m_director) return 0;
    if (m_workers) return 0;
    m_workers.reset(new QXLWorkerGroup(*this, 1));
    return m_workers->start() > 0 ? 0 : -1;
}

// Once a group exists, the worker gets the message and the result is that of submit(). Otherwise
// the operator handles it on the caller's thread before send() returns, and true says only that it
// was handed over. The message is consumed in each case.
bool QXLAccesserSinglePrototype::send(QXLMessage* message, int) {
    QXLMessagePtr owned(message);
    if (!owned) return false;
    if (m_workers) return m_workers->submit(std::move(owned));
    // A copy, so the operator survives the call even if handling the message leads to terminate(),
    // which resets m_operator.
    QXLOperatorSP op = m_operator;
    if (!op) return false;
    op->handleIncoming(owned.release(), QXLAccesserSP(this));
    return true;
}

int QXLAccesserSinglePrototype::reconfigure() {
    // With workers running, the settings go to them and the operator object held in this process
    // is left alone.
    if (m_workers) return m_workers->configure(m_director ? m_director->getConfiguration() : nullptr);
    return QXLAccesserPrototype::reconfigure(true);
}

void QXLAccesserSinglePrototype::terminate() {
    // The group keeps a reference to this accesser as its owner, so it is stopped and destroyed
    // first, while the accesser is still whole; the base then releases the operator.
    if (m_workers) m_workers->stop();
    m_workers.reset();
    QXLAccesserPrototype::terminate();
}

void QXLAccesserSinglePrototype::clientDisconnected(const std::string& name) {
    if (m_workers) m_workers->clientDisconnected(name);
}

void QXLAccesserSinglePrototype::closeAfterFork() {
    if (m_workers) m_workers->closeAfterFork();
}

// True only while a group exists, since without one clientDisconnected() has nobody to tell.
bool QXLAccesserSinglePrototype::wantDisconnects() const { return m_workers != nullptr; }

}  // namespace QXL
