// Agent requests: a request owns one context that the chained settings of a
// manager client write (time-out, remote target, session, ...); the command
// that follows is built, sent and answered according to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "sdk/access.h"
#include "sdk/guid.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"
#include "sdk/msg_reader.h"
#include "sdk/ref_counter.h"
#include "sdk/request_handler.h"

namespace QXL {

// Outcome codes of a request that got no usable answer.
enum {
    QXL_REQUEST_TIMEOUT = -2,
    QXL_REQUEST_CANCELLED = -3,
    QXL_REQUEST_CLOSED = -4,
    QXL_REQUEST_BROKEN = -5,
};

class QXLRequestContextPrototype : public virtual QXLRefCounter {
public:
    QXLRequestContextPrototype()
        : timeoutFlag(false), exclusive(false), progress(false), log(false), timeout(0), priority(0),
          remoteFlag(false), synchronous(true), store(false) {}

    boost::intrusive_ptr<QXLRequestHandlerPrototype> handler;
    bool timeoutFlag;
    bool exclusive;
    bool progress;
    bool log;
    int timeout;
    int priority;
    std::string remoteTarget;
    bool remoteFlag;
    std::string requestString;
    std::string session;
    boost::intrusive_ptr<QXLConnectionPrototype> connection;
    bool synchronous;
    bool store;
};

class QXLRequest {
public:
    QXLRequest() : m_context(createContextInternal()) {}
    virtual ~QXLRequest() {}
    boost::intrusive_ptr<QXLRequestContextPrototype> getContext() const { return m_context; }
    virtual boost::intrusive_ptr<QXLRequestContextPrototype> createContext() const {
        return createContextInternal();
    }

private:
    static boost::intrusive_ptr<QXLRequestContextPrototype> createContextInternal() {
        return new QXLRequestContextPrototype();
    }
    boost::intrusive_ptr<QXLRequestContextPrototype> m_context;
};

// A request to an agent manager, for one node (EID) through an access
// provider. Commands are collected between beginCommand and the sending
// end; see platform/agent/PROTOCOL.md for the messages.
class QXLRequestAgent : public virtual QXLRequest {
public:
    QXLRequestAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider);
    ~QXLRequestAgent() override;

    void setTarget(const std::string& target) { m_target = target; }
    void setNamespace(const std::string& ns) { m_namespace = ns; }
    const std::string& getTarget() const { return m_target; }

    // Starts a command (by element id or by name); the iterator at the new
    // command element belongs to the caller.
    QXLMessageIterator* beginCommand(int id, int mode, const char* name);
    QXLMessageIterator* beginCommand(const char* command, int mode, const char* name);
    QXLMessageIterator* beginCommandInternal(int mode, const char* name);
    QXLMessageIterator* addCommand(QXLMessageIterator* at, int id, int mode, const char* name);
    QXLMessageIterator* addCommand(QXLMessageIterator* at, const char* command, int mode, const char* name);

    // Sends the request and reads the answer with the reader (taken over);
    // 0, or the error code of the answer, or a QXL_REQUEST_* outcome, or the
    // reader's result. The handler of an asynchronous request (async with a
    // handler) is told how it ended: handleFinish() for 0, handleTimeout,
    // handleDisconnect or handleBroken for those outcomes, defaultHandleError
    // with the code otherwise (the thread's last error data set first).
    //
    // An asynchronous request made on the thread that runs the event loop
    // serving its connection (an operator's worker) is only sent: the answer
    // is 0 (or the outcome when it could not be sent), and the handler is
    // told from that loop once the answer arrives or the request's time-out
    // (60 seconds unless set) passes. The reader then reads in the loop, so
    // what it fills must live until the handler is told. Elsewhere the
    // request is answered before the call returns and the handler told
    // then.
    int endCommandWithAnswer(QXLMsgReader* reader);
    int beginTransaction();
    int endTransaction(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler);

    // The error of the last answer (code and text), for callers that log it.
    int lastErrorCode() const { return m_lastErrorCode; }
    const std::string& lastErrorText() const { return m_lastErrorText; }

protected:
    // Sends the collected request and reads its answer (endCommandWithAnswer
    // without telling the handler).
    int exchange(QXLMsgReader* reader);
    // Sends the request: with a handler asynchronously where the connection
    // allows (`later` set: the handler will be told), else waiting for and
    // reading the answer.
    int sendRequest(QXLMsgReader* reader, const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler,
                    bool& later);

    QXLEID m_eid;
    boost::intrusive_ptr<QXLAccessProviderPrototype> m_provider;
    std::string m_target;
    std::string m_namespace;
    QXLMessage* m_request;  // owned while commands are collected
    int m_lastErrorCode;
    std::string m_lastErrorText;
};

// The error of the calling thread's last failed agent request.
struct QXLLastErrorData {
    int code = 0;
    std::string message;
};
const QXLLastErrorData& getLastErrorData();
void setLastErrorData(int code, const std::string& message);

// Chained request settings over the client class T.
template <class T>
class QXLRequestModificator {
public:
    virtual ~QXLRequestModificator() {}
    virtual int beginTransaction() = 0;
    virtual int endTransaction(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler) = 0;
    virtual T& async(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler, const std::string& s) = 0;
    virtual T& sync(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler, const std::string& s) = 0;
    virtual T& timeout(int seconds, bool flag) = 0;
    virtual T& remote(const std::string& target, bool flag) = 0;
    virtual T& priority(int priority) = 0;
    virtual T& exclusive() = 0;
    virtual T& connection(const boost::intrusive_ptr<QXLConnectionPrototype>& c) = 0;
    virtual T& progress(bool on) = 0;
    virtual T& log(bool on) = 0;
    virtual T& session(const std::string& session) = 0;
    virtual T& store() = 0;
    virtual T& getThis() = 0;
};

template <class T>
class QXLRequestModificatorImpl : public virtual QXLRequestModificator<T>, public virtual QXLRequest {
public:
    T& async(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler, const std::string& s) override {
        call(false, handler, s);
        return this->getThis();
    }
    T& sync(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler, const std::string& s) override {
        call(true, handler, s);
        return this->getThis();
    }
    T& timeout(int seconds, bool flag) override {
        getContext()->timeout = seconds;
        getContext()->timeoutFlag = flag;
        return this->getThis();
    }
    T& remote(const std::string& target, bool flag) override {
        getContext()->remoteTarget = target;
        getContext()->remoteFlag = flag;
        return this->getThis();
    }
    T& priority(int p) override {
        getContext()->priority = p;
        return this->getThis();
    }
    T& exclusive() override {
        getContext()->exclusive = true;
        return this->getThis();
    }
    T& connection(const boost::intrusive_ptr<QXLConnectionPrototype>& c) override {
        getContext()->connection = c;
        return this->getThis();
    }
    T& progress(bool on) override {
        getContext()->progress = on;
        return this->getThis();
    }
    T& log(bool on) override {
        getContext()->log = on;
        return this->getThis();
    }
    T& session(const std::string& s) override {
        getContext()->session = s;
        return this->getThis();
    }
    T& store() override {
        getContext()->store = true;
        return this->getThis();
    }
    void call(bool synchronous, const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler,
              const std::string& s) {
        boost::intrusive_ptr<QXLRequestContextPrototype> c = getContext();
        c->handler = handler;
        if (!s.empty()) c->requestString = s;
        c->synchronous = synchronous;
    }
};

template <class T>
class QXLRequestModificatorAgent : public QXLRequestAgent, public virtual QXLRequestModificatorImpl<T> {
public:
    QXLRequestModificatorAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
        : QXLRequestAgent(eid, provider) {}
    int beginTransaction() override { return QXLRequestAgent::beginTransaction(); }
    int endTransaction(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler) override {
        return QXLRequestAgent::endTransaction(handler);
    }
};

// Empty polymorphic base of the managers' functional interfaces.
class QXLFunctional {
public:
    virtual ~QXLFunctional() {}
};

}  // namespace QXL
