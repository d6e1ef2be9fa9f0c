// The request machinery behind the agent clients: commands are collected
// in one request message, sent through a synchronous connection of the
// access object and answered by the reply with the same id, which the
// caller waits for, or, for an asynchronous request where the connection's
// event loop can take it, which is read when it arrives.
#include <memory>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/request.h"

namespace QXL {

namespace {
constexpr int kData = elementId("data");
constexpr int kCode = elementId("code");
constexpr int kMessage = elementId("message");
constexpr int kDst = elementId("dst");
constexpr int kHost = elementId("host");

// Seconds a request waits for its answer when the client set no time-out
// of its own.
const int kDefaultTimeout = 60;

thread_local QXLLastErrorData t_lastError;

QXLMessage* new_request_message() {
    QXLMessage* m = QXLMsgFactory::createNew();
    return m ? m : new QXLBinary();
}
}  // namespace

const QXLLastErrorData& getLastErrorData() { return t_lastError; }

void setLastErrorData(int code, const std::string& message) {
    t_lastError.code = code;
    t_lastError.message = message;
}

QXLRequestAgent::QXLRequestAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : m_eid(eid), m_provider(provider), m_request(nullptr), m_lastErrorCode(0) {}

QXLRequestAgent::~QXLRequestAgent() { ifDestroy(m_request); }

QXLMessageIterator* QXLRequestAgent::beginCommandInternal(int, const char*) {
    if (!m_request) {
        auto_destroy<QXLMessage> m(new_request_message());
        if (m->create("packet") != 0) return nullptr;
        std::unique_ptr<QXLMessageIterator> it(m->newIterator());
        if (!it || it->newChild(kData) != 0 || it->newChild(m_target.empty() ? "agent" : m_target) != 0)
            return nullptr;
        m_request = m.release();
    }
    std::unique_ptr<QXLMessageIterator> it(m_request->newIterator());
    if (!it || it->seek(kData) != 0 || it->firstChild(m_target.empty() ? "agent" : m_target) != 0) return nullptr;
    return it.release();
}

QXLMessageIterator* QXLRequestAgent::addCommand(QXLMessageIterator* at, int id, int, const char*) {
    if (!at) return nullptr;
    if (at->newChild(id) != 0) {
        delete at;
        return nullptr;
    }
    return at;
}

QXLMessageIterator* QXLRequestAgent::addCommand(QXLMessageIterator* at, const char* command, int, const char*) {
    if (!at || !command) {
        delete at;
        return nullptr;
    }
    if (at->newChild(std::string(command)) != 0) {
        delete at;
        return nullptr;
    }
    return at;
}

QXLMessageIterator* QXLRequestAgent::beginCommand(int id, int mode, const char* name) {
    return addCommand(beginCommandInternal(mode, name), id, mode, name);
}

QXLMessageIterator* QXLRequestAgent::beginCommand(const char* command, int mode, const char* name) {
    return addCommand(beginCommandInternal(mode, name), command, mode, name);
}

int QXLRequestAgent::beginTransaction() { return 0; }

int QXLRequestAgent::endTransaction(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler) {
    (void)handler;
    return endCommandWithAnswer(nullptr);
}

namespace {
// Tells the handler of an asynchronous request (made with async and a
// handler) how it ended.
void tell_handler(const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler, int result) {
    if (!handler) return;
    switch (result) {
    case 0:
        handler->handleFinish();
        break;
    case QXL_REQUEST_TIMEOUT:
        handler->handleTimeout();
        break;
    case QXL_REQUEST_CLOSED:
        handler->handleDisconnect();
        break;
    case QXL_REQUEST_BROKEN:
        handler->handleBroken();
        break;
    default:
        handler->defaultHandleError(result);
        break;
    }
}

const char* outcome_text(int outcome) {
    switch (outcome) {
    case QXL_REQUEST_TIMEOUT:
        return "the agent did not answer in time";
    case QXL_REQUEST_CLOSED:
        return "the connection to the agent was closed";
    default:
        return "the connection to the agent broke";
    }
}

// Reads an answer: the agent's error (code and text) when it answered one,
// else what the reader reads (0 without a reader).
int read_answer(const QXLMessage& answer, QXLMsgReader* reader, const std::string& manager, int& errorCode,
                std::string& errorText) {
    std::unique_ptr<const QXLMessageIterator> it(answer.newIterator());
    if (!it) return -1;
    // The agent answers a failed request at "/data/error", a local operator
    // a failed command at its own element.
    if (it->seek("/data/error") == 0 || it->seek("/data/" + manager + "/error") == 0) {
        int code = 0;
        it->getValue(code, kCode);
        it->getValue(errorText, kMessage);
        errorCode = code ? code : -1;
        setLastErrorData(errorCode, errorText);
        return errorCode;
    }
    if (!reader) return 0;
    if (it->seek("/data/" + manager) != 0 && it->seek(kData) != 0) return -1;
    return reader->read(*it);
}

// The answer of an asynchronous request, read when it arrives in the event
// loop. It owns the reader: what the reader fills must live as long as the
// request (callers keep it in the request handler's context).
class AsyncAnswer : public QXLReplyHandlerPrototype {
public:
    AsyncAnswer(std::unique_ptr<QXLMsgReader> reader, const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler,
                const std::string& manager)
        : m_reader(std::move(reader)), m_handler(handler), m_manager(manager) {}

    void replyArrived(QXLMessage* reply) override {
        auto_destroy<QXLMessage> answer(reply);
        int code = 0;
        std::string text;
        const int result = answer.get() ? read_answer(*answer, m_reader.get(), m_manager, code, text) : -1;
        finish(result);
    }

    void replyMissing(int outcome) override {
        setLastErrorData(outcome, outcome_text(outcome));
        finish(outcome);
    }

    // The reader back, for a request that is answered synchronously after
    // all.
    std::unique_ptr<QXLMsgReader> takeReader() { return std::move(m_reader); }

private:
    void finish(int result) {
        boost::intrusive_ptr<QXLRequestHandlerPrototype> handler;
        handler.swap(m_handler);
        m_reader.reset();
        tell_handler(handler, result);
    }

    std::unique_ptr<QXLMsgReader> m_reader;
    boost::intrusive_ptr<QXLRequestHandlerPrototype> m_handler;
    std::string m_manager;
};
}  // namespace

int QXLRequestAgent::endCommandWithAnswer(QXLMsgReader* reader) {
    boost::intrusive_ptr<QXLRequestContextPrototype> context = getContext();
    boost::intrusive_ptr<QXLRequestHandlerPrototype> handler = context->synchronous ? nullptr : context->handler;
    bool later = false;
    int result = sendRequest(reader, handler, later);
    // The handler and the context hold each other until the request ends.
    context->handler.reset();
    if (!later) tell_handler(handler, result);
    return result;
}

int QXLRequestAgent::exchange(QXLMsgReader* reader) {
    bool later = false;
    return sendRequest(reader, nullptr, later);
}

int QXLRequestAgent::sendRequest(QXLMsgReader* readerIn,
                                 const boost::intrusive_ptr<QXLRequestHandlerPrototype>& handler, bool& later) {
    later = false;
    std::unique_ptr<QXLMsgReader> reader(readerIn);
    auto_destroy<QXLMessage> request(m_request);
    m_request = nullptr;
    m_lastErrorCode = 0;
    m_lastErrorText.clear();
    if (!request.get()) return -1;

    boost::intrusive_ptr<QXLAccessPrototype> access = m_provider ? m_provider->getAccess() : nullptr;
    boost::intrusive_ptr<QXLSyncConnectionPrototype> connection =
        access ? access->getSyncConnection(m_eid, std::string()) : nullptr;
    if (!connection || !connection->isConnected()) {
        setLastErrorData(QXL_REQUEST_CLOSED, "no connection to the agent");
        return QXL_REQUEST_CLOSED;
    }
    boost::intrusive_ptr<QXLRequestContextPrototype> context = getContext();
    const int timeout = context->timeout > 0 ? context->timeout : kDefaultTimeout;
    const std::string manager = m_target.empty() ? "agent" : m_target;
    request->setTarget(manager);
    request->setTimeout(timeout);
    if (!context->session.empty()) request->setSession(context->session);
    // A remote target ("master", or a node's EID in text form) names the
    // node that serves the request; the connection adds its own node only
    // when the request names none.
    if (!context->remoteTarget.empty()) {
        std::unique_ptr<QXLMessageIterator> at(request->newIterator());
        if (!at || at->newChild(kDst) != 0 || at->putValue(context->remoteTarget, kHost) != 0) {
            setLastErrorData(QXL_REQUEST_BROKEN, "the request could not be addressed");
            return QXL_REQUEST_BROKEN;
        }
    }
    if (context->priority) request->setPriority(context->priority);
    connection->setTimeout(timeout);

    std::string id;
    if (handler) {
        // Where the connection's event loop can take the answer, the request
        // is only sent: its handler hears of the answer from the loop.
        QXLMessage* whole = request.release();
        boost::intrusive_ptr<AsyncAnswer> answer(new AsyncAnswer(std::move(reader), handler, manager));
        const int rc = connection->postAsync(whole, id, timeout, answer);
        if (rc == 0) {
            later = true;
            return 0;
        }
        if (rc != 1) {
            setLastErrorData(QXL_REQUEST_BROKEN, "the request could not be sent");
            return QXL_REQUEST_BROKEN;
        }
        request.reset(whole);
        reader = answer->takeReader();
    }
    // Whoever refused to send the request may say why (a request whose time
    // is up answers the agent link's time-out error); else it is broken.
    setLastErrorData(0, std::string());
    if (connection->post(request.release(), id) != 0) {
        const QXLLastErrorData& refused = getLastErrorData();
        if (refused.code == 0) {
            setLastErrorData(QXL_REQUEST_BROKEN, "the request could not be sent");
            return QXL_REQUEST_BROKEN;
        }
        m_lastErrorCode = refused.code;
        m_lastErrorText = refused.message;
        return m_lastErrorCode;
    }
    auto_destroy<QXLMessage> answer(connection->waitForMsg(id));
    if (!answer.get()) {
        setLastErrorData(QXL_REQUEST_TIMEOUT, "the agent did not answer in time");
        return QXL_REQUEST_TIMEOUT;
    }
    return read_answer(*answer, reader.get(), manager, m_lastErrorCode, m_lastErrorText);
}

}  // namespace QXL
