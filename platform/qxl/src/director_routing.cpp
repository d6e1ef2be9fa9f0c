// QXLDirectorPrototype: routing by target, messages without a local
// target, and the reports of the pools.
#include <algorithm>

#include "qxl/director.h"
#include "qxl/pipe.h"
#include "sdk/auto_destroy.h"

namespace QXL {

namespace {

// A message whose type cannot be read counts as wanting no reply.
bool wantsReply(const QXLMessage& message) {
    int type = 0;
    return message.getType(type) == 0 && (type & QXL_TYPE_WANT_REPLY) != 0;
}

const char kUndelivered[] = "message could not be delivered";

}  // namespace

void QXLDirectorPrototype::handleIncoming(QXLMessage* message, const QXLAccesserSP& from) { route(message, from); }

void QXLDirectorPrototype::route(QXLMessage* incoming, const QXLAccesserSP& from) {
    if (!incoming) return;
    route(incoming, from, getMessageTargets(*incoming));
}

// Takes ownership of the message. All receivers are collected before the first send, so a send
// that changes the tables cannot upset the lookups. An accesser's name takes precedence over
// subscriptions to the same name.
void QXLDirectorPrototype::route(QXLMessage* incoming, const QXLAccesserSP& from,
                                 const std::vector<std::string>& targets) {
    auto_destroy<QXLMessage> message(incoming);
    if (!message.get()) return;
    QXLDirectorSP keep(refCount() > 0 ? this : nullptr);

    std::vector<QXLAccesserSP> destinations;
    std::vector<std::string> unknown;
    bool self = false;
    for (auto t = targets.begin(); t != targets.end(); ++t) {
        const std::string& target = *t;
        // A target named twice is served once.
        if (std::find(targets.begin(), t, target) != t) continue;
        if (!target.empty() && target == getID()) {
            self = true;
            continue;
        }
        auto accesser = m_accessers.find(target);
        if (accesser != m_accessers.end() && accesser->second) {
            destinations.push_back(accesser->second);
            continue;
        }
        auto range = m_subscribers.equal_range(target);
        if (range.first != range.second) {
            for (auto it = range.first; it != range.second; ++it)
                if (it->second) destinations.push_back(it->second);
            continue;
        }
        unknown.push_back(target);
    }
    // A message without targets counts as one unknown target with an empty name, so a sender that
    // wants a reply still gets an error.
    if (targets.empty()) unknown.push_back(std::string());

    // This has to come before the sends, because the last of them gives the message away.
    if (!unknown.empty()) defaultHandle(message.get(), from, unknown);
    for (size_t i = 0; i < destinations.size(); ++i) {
        // The last receiver gets the original and the others get copies. With two destinations,
        // the first gets a copy and the second the original; if the director is a target too, both
        // get copies and it keeps the original.
        const bool last = i + 1 == destinations.size() && !self;
        QXLMessage* out = last ? message.release() : message->copy(false);
        if (out) destinations[i]->send(out, -1);
    }
    // The base class is named on purpose: the director's own handleIncoming() would route the
    // message straight back here.
    if (self) QXLOperatorFunctionalPrototype::handleIncoming(message.release(), from);
}

// The caller keeps the message. One error is sent however many targets are unknown, and it names
// the first.
void QXLDirectorPrototype::defaultHandle(QXLMessage* message, const QXLAccesserSP& from,
                                         const std::vector<std::string>& unknown) {
    if (!message || !wantsReply(*message)) return;
    const std::string name = unknown.empty() ? std::string() : unknown.front();
    answerError(*message, from, QXLErrors::UNKNOWN_TARGET,
                formatErrorWithCode(QXLErrors::table(), QXLErrors::UNKNOWN_TARGET, {name}));
}

void QXLDirectorPrototype::answerError(const QXLMessage& request, const QXLAccesserSP& from, int code,
                                       const std::string& text) {
    QXLMessagePtr reply = makeErrorReply(request, getID(), code, text);
    if (!reply) return;
    // Without a sender at hand, the reply finds its way by its own targets.
    if (from) {
        from->send(reply.release(), -1);
    } else {
        route(reply.release(), QXLAccesserSP());
    }
}

// Takes ownership; with any code other than 2 the message is just dropped.
void QXLDirectorPrototype::notify(QXLMessage* incoming, int code, const std::string&) {
    auto_destroy<QXLMessage> message(incoming);
    if (!message.get()) return;
    if (code == 2 && wantsReply(*message)) answerError(*message, QXLAccesserSP(), -1, kUndelivered);
}

// A result of 0 means the message was handed to routing, not that it was delivered.
int QXLDirectorPrototype::post(QXLMessage* message, int) {
    if (!message) return -1;
    handleIncoming(message, QXLAccesserSP());
    return 0;
}

}  // namespace QXL
