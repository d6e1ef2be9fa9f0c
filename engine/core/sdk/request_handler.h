// Handlers of asynchronous agent requests: the request machinery calls them
// as the request starts, answers, progresses and ends. The outcome codes of a
// request that ends without an answer are the QXL_REQUEST_* values.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "sdk/access.h"
#include "sdk/message.h"
#include "sdk/ref_counter.h"

namespace QXL {

class QXLRequestContextPrototype;
struct QXLRequestProgressData;

class QXLRequestHandlerPrototype : public virtual QXLRefCounter {
public:
    QXLRequestHandlerPrototype() {}

    virtual void handleStart() {}
    virtual void handleFinish() {}
    // The answer of the request (taken over), and an event that arrived for
    // it; the handler decides.
    virtual void handleAnswer(QXLMessage* answer) = 0;
    virtual void handleData(QXLMessage* data) = 0;
    virtual void handleProgress(const QXLRequestProgressData&) {}
    virtual void handleTimeout() { defaultHandleError(-2); }
    virtual void handleCancel() { defaultHandleError(-3); }
    virtual void handleBroken() { defaultHandleError(-5); }
    virtual void handleDisconnect() { defaultHandleError(-4); }
    virtual int doCancel(const boost::intrusive_ptr<QXLRequestHandlerPrototype>&) { return 1; }
    virtual void setContext(const boost::intrusive_ptr<QXLRequestContextPrototype>& context);
    virtual ~QXLRequestHandlerPrototype();
    virtual void defaultHandleError(int) {}
    virtual boost::intrusive_ptr<QXLRequestContextPrototype> getContext() const;

private:
    QXLRequestContextPrototype* m_context = nullptr;  // a reference of its own while set
};

// A handler of a request to an agent: it knows the connection the request
// travels on.
class QXLRequestHandlerAgentPrototype : public QXLRequestHandlerPrototype {
public:
    virtual int cancel() { return 0; }
    virtual boost::intrusive_ptr<QXLConnectionPrototype> getConnection() const { return m_connection; }
    void setConnection(const boost::intrusive_ptr<QXLConnectionPrototype>& c) { m_connection = c; }

private:
    boost::intrusive_ptr<QXLConnectionPrototype> m_connection;
};

}  // namespace QXL
