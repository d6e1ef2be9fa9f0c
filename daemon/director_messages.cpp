// The director's local names and the messages it sends to "servconn".
#include <algorithm>
#include <memory>

#include "QXCPCONDirector.h"
#include "located_error.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "qxl/op_factory.h"
#include "sdk/agent_configuration.h"
#include "sdk/auto_destroy.h"
#include "sdk/info_records.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"

namespace {

const char kWebClient[] = "webclient";
const char kDirectorName[] = "qxcpd";
const char kServconn[] = "servconn";
constexpr int kData = QXL::elementId("data");
constexpr int kPing = QXL::elementId("ping");
constexpr int kSubscribe = QXL::elementId("subscribe");
constexpr int kName = QXL::elementId("name");

// A new message for "servconn" from "qxcpd" with an empty "data"; the
// iterator stands on "data" and its getMessage() is the message, which the
// caller takes over. Null when it cannot be made (logged).
std::unique_ptr<QXL::QXLMessageIterator> servconn_message_template() {
    // Owns the message until release() below, so each early return frees it.
    QXL::auto_destroy<QXL::QXLMessage> message(QXL::QXLMsgFactory::createNew());
    if (!message.get() || message->create("packet") != 0) {
        QXCP_LOG_FAILED_CALL("message->create");
        return nullptr;
    }
    if (message->setTarget(kServconn) != 0) {
        QXCP_LOG_FAILED_CALL("message->setTarget");
        return nullptr;
    }
    if (message->setOrigin(kDirectorName) != 0) {
        QXCP_LOG_FAILED_CALL("message->setOrigin");
        return nullptr;
    }
    std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
    if (!it) {
        QXCP_LOG_FAILED_CALL("message->newIterator");
        return nullptr;
    }
    if (it->newChild(kData) != 0) {
        QXCP_LOG_FAILED_CALL("p->newChild");
        return nullptr;
    }
    // From here the message is reachable only through the iterator's getMessage(). A caller that
    // drops the iterator without taking the message leaks it, which is why the callers wrap the
    // result in TemplateHolder.
    message.release();
    return it;
}

// Frees the message an iterator of servconn_message_template walks.
struct TemplateHolder {
    std::unique_ptr<QXL::QXLMessageIterator> it;
    ~TemplateHolder() { release(); }
    QXL::QXLMessagePtr release() {
        // The pointer is read before the iterator goes, since it is the only way to the message.
        // After a first release() the iterator is null, so the destructor's own call finds nothing
        // and frees nothing.
        QXL::QXLMessagePtr m(it ? it->getMessage() : nullptr);
        it.reset();
        return m;
    }
};

// One "name" under "subscribe" (the iterator's node) unless the name is a
// numbered web client or "system".
QXL::QXLMessageIterator& add_subscriber_name(QXL::QXLMessageIterator& it, const std::string& name) {
    if (is_webclient(name) || name == "system") return it;
    // newChild moves to the new "name", putValue fills it, and seekParent steps back to
    // "subscribe". Without that last step the next name would be nested inside this one instead of
    // becoming its sibling.
    if (it.newChild(kName) != 0 || it.putValue(name, std::string()) != 0 || it.seekParent() != 0)
        throw QXCP_LOCATED_ERROR("_dst->putValue has failed.");
    return it;
}

std::vector<std::string> build_local_names() {
    std::vector<std::string> names = {kWebClient, kDirectorName, QXL::QXLConfiguration::subscriptionName,
                                      QXL::QXLEvent::subscriptionName, QXL::QXLRequestProgressData::subscriptionName};
    for (QXL::QXLOpFactory* factory : QXL::QXLOpFactory::getOperatorsList())
        if (factory) names.push_back(factory->getID());
    // is_local_name does a binary search, which gives wrong answers on an unsorted list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool is_webclient(const std::string& name) {
    const size_t n = sizeof kWebClient - 1;
    // The name must be longer than the prefix: "webclient7" matches, while plain "webclient" (9
    // characters, n = 9) does not and so is still subscribed. What follows the prefix is not
    // checked for digits.
    return name.size() > n && name.compare(0, n, kWebClient) == 0;
}

const std::vector<std::string>& local_subscriber_names() {
    // Built on the first call and kept for the life of the process, so an operator factory
    // registered after that call is not in the list.
    static const std::vector<std::string> names = build_local_names();
    return names;
}

bool is_local_name(const std::string& name) {
    const std::vector<std::string>& names = local_subscriber_names();
    return std::binary_search(names.begin(), names.end(), name);
}

bool guess_local_target(const QXL::QXLMessage& message) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(message.newIterator());
    if (!it) {
        QXCP_LOG_FAILED_CALL("_message.newIterator");
        return false;
    }
    const std::vector<std::string> targets = QXL::getMessageTargets(message);
    // seekPresence gives 0 when the path exists, so a message without targets counts as local
    // unless it holds "/data/system".
    if (targets.empty()) return it->seekPresence(std::string("/data/system")) != 0;
    bool local = false;
    bool webclient = false;
    for (const std::string& target : targets) {
        // An empty target counts as local. Foreign names are passed over rather than deciding the
        // result: with one unknown name and "qxcpd", the first is skipped and the second makes the
        // message local.
        if (!target.empty() && !is_local_name(target)) continue;
        local = true;
        if (is_webclient(target)) webclient = true;
    }
    return local && !webclient;
}

QXL::QXLMessagePtr get_ping_message() {
    // The holder frees the half-built message on each early return below; only release() at the
    // end hands it to the caller.
    TemplateHolder holder{servconn_message_template()};
    if (!holder.it) return QXL::QXLMessagePtr();
    if (holder.it->newChild(kPing) != 0) {
        QXCP_LOG_FAILED_CALL("p->newChild");
        return QXL::QXLMessagePtr();
    }
    // The type asks for a reply, and the request waiting on this ping is settled by that answer.
    if (holder.it->getMessage()->setType(QXL::QXL_TYPE_WANT_REPLY) != 0) {
        QXCP_LOG_FAILED_CALL("message->setType");
        return QXL::QXLMessagePtr();
    }
    return holder.release();
}

QXL::QXLMessagePtr get_subscribe_message() {
    TemplateHolder holder{servconn_message_template()};
    if (!holder.it) return QXL::QXLMessagePtr();
    if (holder.it->newChild(kSubscribe) != 0) {
        QXCP_LOG_FAILED_CALL("p->newChild");
        return QXL::QXLMessagePtr();
    }
    // add_subscriber_name throws when a name cannot be added. The holder then frees the message
    // during unwinding, so a caller gets either the full list or an exception, not a partial
    // subscription.
    for (const std::string& name : local_subscriber_names()) add_subscriber_name(*holder.it, name);
    return holder.release();
}
