// kp:send, kp:recv and kp:xchg: raw messages between the stylesheet and the
// agent over the running operator's synchronous connection (the pipes carry
// the page's XML messages as binary frames).
#include <memory>
#include <string>
#include <vector>

#include "QXACall.h"
#include "agent_exchange_functions.h"
#include "extension_args.h"
#include "extension_context.h"
#include "extension_documents.h"
#include "extension_results.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "transformation_manager.h"

namespace {

// The messages made from a node argument, freed with the list.
class MessageList {
public:
    MessageList() = default;
    MessageList(const MessageList&) = delete;
    MessageList& operator=(const MessageList&) = delete;
    // The last message, now the caller's.
    QXL::QXLMessagePtr takeLast() {
        QXL::QXLMessagePtr last = std::move(items.back());
        items.pop_back();
        return last;
    }
    std::vector<QXL::QXLMessagePtr> items;
};

// Sends the list's messages from the last to the first under `id` (a fresh
// id each when it is empty); each is freed after its turn. The id the first
// message was sent with, or false after logging the failed send (nothing
// sent after it).
bool sendAll(xslArgReader& args, QXACall& call, MessageList& list, const std::string& id, std::string* firstId) {
    while (!list.items.empty()) {
        QXL::QXLMessagePtr message = list.takeLast();
        if (call.send(message.get(), id) != 0) {
            args.log("failed");
            return false;
        }
        if (firstId) {
            firstId->clear();
            message->getID(*firstId);
        }
    }
    return true;
}

// The wait's bound: the call's time-out, else the request's time-out limit
// (none when neither is set).
int waitBound(int timeout, const TransformationManager& op) {
    return timeout > 0 ? timeout : op.getTimeoutLimit();
}

// The answer as the call's document; the message is freed.
void pushAnswer(xmlXPathParserContextPtr ctxt, xslArgReader& args, QXL::QXLMessagePtr answer) {
    xmlDocPtr doc = xmlDocFromQXAMsg(answer.get());
    if (!doc) {
        args.log("failed to convert QXLMessage to XML");
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xslPushDocument(ctxt, doc);
}

// The node argument (read last, after the optional ones) as messages: false
// when the reader refused it (nothing pushed) or it gave no message (the
// empty node-set pushed).
bool popMessages(xmlXPathParserContextPtr ctxt, xslArgReader& args, MessageList& list) {
    if (args.popMessages(list.items) != 0) return false;
    if (list.items.empty()) {
        xslPushEmptyNodeSet(ctxt);
        return false;
    }
    return true;
}

}  // namespace

extern "C" void xslSend(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    std::string id;
    if (nargs == 2) args.popString(id);
    MessageList list;
    if (!popMessages(ctxt, args, list)) return;
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;
    QXACall call{QXCPCallOperatorSP(op)};
    std::string firstId;
    if (!sendAll(args, call, list, id, &firstId)) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xslPushString(ctxt, firstId);
}

extern "C" void xslRecv(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(0, 2) != 0) return;
    // Popped last first: a single argument is the time-out.
    unsigned int number = static_cast<unsigned int>(-1);
    std::string id;
    if (nargs >= 1) args.popNumber(number);
    if (nargs == 2) args.popString(id);
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;
    QXACall call{QXCPCallOperatorSP(op)};
    QXL::QXLMessage* received = nullptr;
    const int rc = call.sendAndWait(&received, id, waitBound(static_cast<int>(number), *op));
    QXL::QXLMessagePtr answer(received);
    if (rc != 0 || !answer) {
        args.log("failed");
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    pushAnswer(ctxt, args, std::move(answer));
}

extern "C" void xslXchg(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 3) != 0) return;
    unsigned int number = static_cast<unsigned int>(-1);
    std::string id;
    if (nargs == 3) args.popNumber(number);
    if (nargs >= 2) args.popString(id);
    MessageList list;
    if (!popMessages(ctxt, args, list)) return;
    TransformationManager* op = xslTransformationManager.get();
    if (!op) return;
    QXL::QXLMessagePtr awaited = list.takeLast();
    QXACall call{QXCPCallOperatorSP(op)};
    // Only the awaited message carries a given id: an answer to an earlier
    // message under the same id would end the wait with the wrong answer.
    if (!sendAll(args, call, list, std::string(), nullptr)) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    // Sent, the call frees the message; unsent, it stays in `exchanged`.
    QXL::QXLMessage* exchanged = awaited.release();
    const int rc = call.sendAndWait(&exchanged, id, waitBound(static_cast<int>(number), *op));
    QXL::QXLMessagePtr answer(exchanged);
    if (rc != 0 || !answer) {
        args.log("failed");
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    pushAnswer(ctxt, args, std::move(answer));
}
