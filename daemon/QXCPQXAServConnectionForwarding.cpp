// servconn: forwarding requests to the agent and returning what the agent
// sends, with the error replies made on the way.
#include <cassert>
#include <memory>

#include "QXCPQXAServConnection.h"
#include "log_dump.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"

namespace {

constexpr int kData = QXL::elementId("data");
constexpr int kError = QXL::elementId("error");
constexpr int kCode = QXL::elementId("code");
constexpr int kMessage = QXL::elementId("message");

typedef std::unique_ptr<QXL::QXLMessageIterator> IteratorP;

const char kOut[] = "qxcpd -> QXAgent";
const char kIn[] = "QXAgent -> qxcpd";

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

}  // namespace

// Bit 1 of the message type says whether an answer is wanted: type 2 gives (2 >> 1) & 1 = 1, while
// type 5 gives 2 & 1 = 0. A null message, or one whose type cannot be read, counts as wanting
// none.
bool wantsReply(const QXL::QXLMessage* message) {
    int type = 0;
    if (!message || message->getType(type) != 0) return false;
    return (type >> 1) & 1;
}

void dumpMessage(const char* label, const QXL::QXLMessage* message) {
    // The level is asked first, so the text of the message is built only when the log takes it.
    if (!message || !agentLog.takes(5)) return;
    agentLog.dump(5, label, message_dump_text(message));
}

// Builds the reply as data/error with "code" and "message" below it. Any failure is logged and
// gives a null pointer, which handleResponse takes and ignores, so the caller passes the result on
// unchecked.
QXL::QXLMessagePtr genErrorReply(const QXL::QXLMessage* message, const std::string& origin, int code,
                                 const std::string& text) {
    assert(message);
    QXL::QXLMessagePtr result(message->genReply(origin));
    if (!result.get()) {
        QXCP_LOG_FAILED_CALL("message->genReply");
        return QXL::QXLMessagePtr();
    }
    IteratorP it(result->newIterator());
    if (!it) {
        QXCP_LOG_FAILED_CALL("result->newIterator");
        return QXL::QXLMessagePtr();
    }
    if (it->seek(kData) != 0 && it->newChild(kData) != 0) {
        QXCP_LOG_FAILED_CALL("it->seek");
        return QXL::QXLMessagePtr();
    }
    if (it->newChild(kError) != 0) {
        QXCP_LOG_FAILED_CALL("it->newChild");
        return QXL::QXLMessagePtr();
    }
    if (it->putValue(code, kCode) != 0 || it->putValue(text, kMessage) != 0) {
        QXCP_LOG_FAILED_CALL("it->putValue");
        return QXL::QXLMessagePtr();
    }
    // The cookie names the requester whose origin the forwarding replaced.
    std::unique_ptr<const QXL::QXLMessageIterator> from(message->newIterator());
    // With the cookie copied to the reply's root, handleResponse finds /cookie/src in it and
    // returns a local error to the requester just as it does an answer from the agent.
    if (from && from->seek(std::string("/cookie")) == 0) {
        if (it->seekRoot() != 0 || it->copyToChild(from.get()) != 0) {
            QXCP_LOG_FAILED_CALL("it->copyToChild");
            return QXL::QXLMessagePtr();
        }
    }
    return result;
}

void QXCPQXAServConnection::handleRequest(QXL::QXLMessagePtr request) {
    assert(request);
    // Without the agent link every request fails alike: the failed connect
    // said so once, each answer says so to its requester.
    const bool linked = m_agentConnection != nullptr;
    try {
        // The request goes by reference because tryHandleRequest may give it away or put a copy in
        // its place; the handler below answers whatever is left in it.
        tryHandleRequest(request);
    } catch (const std::runtime_error& e) {
        if (linked) QXCP_LOG_LOCATED(e.what());
        if (!request.get() || !wantsReply(request.get())) return;
        handleResponse(genErrorReply(request.get(), getID(), -1, e.what()));
    }
}

// Readdresses the request so that the answer comes back to the link, and sends it. Failures leave
// through fail() as std::runtime_error, with `held` still holding a message that can be answered.
void QXCPQXAServConnection::tryHandleRequest(QXL::auto_destroy<QXL::QXLMessage>& held) {
    QXL::QXLMessage* request = held.get();
    if (!m_agentConnection) {
        dumpMessage(kOut, request);
        fail("connection to QXAgent was broken");
    }
    const std::string origin = request->getOrigin();
    int type = 0;
    request->getType(type);
    request->setType(type & ~QXL::QXL_TYPE_FORWARDED);

    // Two iterators on the one message, since the copy below needs its source and its destination
    // at the same time.
    IteratorP cookie(request->newIterator());
    IteratorP src(request->newIterator());
    if (!cookie || !src) {
        QXCP_LOG_FAILED_CALL("message->newIterator");
        fail("application error");
    }
    // Uses the element when it exists, otherwise goes back to the root and creates it there; "src"
    // below is handled alike.
    if (cookie->seek(std::string("/cookie")) != 0 && (cookie->seekRoot() != 0 || cookie->newChild("cookie") != 0)) {
        QXCP_LOG_FAILED_CALL("it->newChild");
        fail("application error");
    }
    if (src->seek(std::string("/src")) != 0 && (src->seekRoot() != 0 || src->newChild("src") != 0)) {
        QXCP_LOG_FAILED_CALL("it->newChild");
        fail("application error");
    }
    // The origin is kept as src/target, which handleResponse reads back to address the answer.
    if (src->putValue(origin, std::string("target")) != 0) {
        QXCP_LOG_FAILED_CALL("it->putValue");
        fail("application error");
    }
    // Makes /cookie/src out of the top-level "src", which may be removed only after this copy.
    if (cookie->copyToChild(src.get()) != 0) {
        QXCP_LOG_FAILED_CALL("it->copyToChild");
        fail("application error");
    }
    src->remove();

    IteratorP auth(request->newIterator());
    if (auth && auth->seek(std::string("/qxcpauth")) == 0) {
        // The probe moves to the first child in place of `auth`, which must stay on "qxcpauth" to
        // remove that element when it is empty.
        IteratorP probe(auth->clone(false));
        if (probe && probe->firstChild() != 0) auth->remove();
    }
    dumpMessage(kOut, request);

    // A subscribed origin keeps its own name; others are replaced by the link's id. The real
    // origin is already in the cookie by now.
    if (!m_subscribers.count(origin) && request->setOrigin(m_agentConnection->getID()) != 0) {
        QXCP_LOG_FAILED_CALL("message->setOrigin");
        fail("application error");
    }
    // The request itself goes to the agent; the pending record is the one
    // copy, which also answers a failed send (the send takes the request
    // either way).
    QXL::auto_destroy<QXL::QXLMessage> record(request->copy(false));
    if (!record.get()) {
        QXCP_LOG_FAILED_CALL("message->copy");
        fail("application error");
    }
    if (!m_agentConnection->send(held.release(), -1)) {
        // The send has consumed the request, so the copy takes its place for the error reply. It
        // was made after the cookie was written and so still names the requester.
        held.reset(record.release());
        QXCP_LOG_FAILED_CALL("m_agentConnection->send");
        fail("sending message to QXLgent failed");
    }
    notify(record.release(), NOTIFY_RECORD, std::string());
}

// Takes both the agent's messages and the error replies made here, and undoes the readdressing of
// tryHandleRequest where a /cookie/src is found.
void QXCPQXAServConnection::handleResponse(QXL::QXLMessagePtr message) {
    if (!message) return;
    IteratorP src(message->newIterator());
    if (src && src->seek(std::string("/cookie/src")) == 0) {
        std::string target;
        IteratorP child(src->clone(false));
        if (child && child->seek(std::string("target")) == 0) {
            child->getValue(target, 0);
            // Removed before the children of "src" are copied, so that "target" does not end up in
            // "dst".
            child->remove();
        }
        IteratorP dst(message->newIterator());
        if (dst && dst->seek(std::string("/dst")) == 0) dst->remove();

        // "dst" is a top-level element apart from "cookie": the children of
        // "/cookie/src" are copied over within the message itself.
        if (dst && dst->seekRoot() == 0 && dst->newChild("dst") == 0 && src->firstChild() == 0) {
            do {
                dst->copyToChild(src.get());
            } while (src->nextSibling() == 0);
        }
        message->setTarget(target);
    }
    dumpMessage(kIn, message.get());

    // Stays true for a message without an id or without a pending request, so what the agent sends
    // unasked is passed on too.
    bool replyWanted = true;
    std::string id;
    if (message->getID(id) == 0 && !id.empty()) {
        auto pending = m_pendingMessages.find(id);
        if (pending != m_pendingMessages.end()) {
            // The type of the recorded request decides, not that of the answer. It is read before
            // the record is forgotten.
            replyWanted = wantsReply(pending->second.get());
            notify(nullptr, NOTIFY_FORGET, id);
        }
    }
    if (replyWanted && m_Accesser) m_Accesser->send(message.release(), -1);
}
