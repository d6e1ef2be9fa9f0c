// The control messages between the director and its workers.
#include "worker_control.h"

#include <chrono>
#include <memory>
#include <vector>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/pipe.h"
#include "qxl/worker_group.h"
#include "sdk/message_iterator.h"

namespace QXL {

const char* const QXL_POOL_CONFIGURE = "#configure";
const char* const QXL_POOL_DISCONNECT = "#disconnect";
const char* const QXL_POOL_DONE = "#done";
const char* const QXL_POOL_RECEIVED = "#received";
const char* const QXL_POOL_SUBSCRIBE = "#subscribe";
const char* const QXL_POOL_UNSUBSCRIBE = "#unsubscribe";
const char* const QXL_POOL_TIMEOUT = "#timeout";

namespace workers {

namespace {

constexpr int kData = elementId("data");

// Passes an empty message through, so callers can chain it onto controlMessage unchecked. On
// failure the message is destroyed with the parameter and the result is empty.
template <class V>
auto_destroy<QXLMessage> withData(auto_destroy<QXLMessage> message, const std::string& key, const V& value) {
    if (!message) return message;
    std::unique_ptr<QXLMessageIterator> it(message->newIterator());
    if (!it || it->newChild(kData) != 0 || it->putValue(value, key) != 0) return auto_destroy<QXLMessage>();
    // The iterator works on the message, so it ends before the message is handed on.
    it.reset();
    return message;
}

}  // namespace

// Further targets are ignored; a message without targets gives an empty string.
std::string firstTarget(const QXLMessage& message) {
    std::vector<std::string> targets = getMessageTargets(message);
    return targets.empty() ? std::string() : targets.front();
}

// A message whose type cannot be read counts as wanting no reply.
bool wantsReply(const QXLMessage& message) {
    int type = 0;
    return message.getType(type) == 0 && (type & QXL_TYPE_WANT_REPLY) != 0;
}

// A failed step returns an empty result, and the half-built message is destroyed on the way out.
auto_destroy<QXLMessage> controlMessage(const char* target, const std::string& id) {
    auto_destroy<QXLMessage> message(new QXLBinary());
    if (message->create("packet") != 0 || message->setTarget(target) != 0) return auto_destroy<QXLMessage>();
    if (!id.empty() && message->setID(id) != 0) return auto_destroy<QXLMessage>();
    return message;
}

auto_destroy<QXLMessage> controlMessage(const char* target, const std::string& id, const std::string& key,
                                        const std::string& value) {
    return withData(controlMessage(target, id), key, value);
}

auto_destroy<QXLMessage> controlMessage(const char* target, const std::string& id, const std::string& key,
                                        int value) {
    return withData(controlMessage(target, id), key, value);
}

// The count travels as decimal text because the numeric overload takes an int, which milliseconds
// can outgrow. Fractions are dropped: 1500.9 ms is sent as "1500".
auto_destroy<QXLMessage> receiptMessage(const std::string& id, ReceiptClock::time_point when) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return controlMessage(QXL_POOL_RECEIVED, id, "ms", std::to_string(ms));
}

ReceiptClock::time_point receiptOf(const QXLMessage& message) {
    std::unique_ptr<const QXLMessageIterator> it(message.newIterator());
    std::string ms;
    // Only plain digits are accepted, so "-5" or "12x" yields the epoch. At most 18 digits pass,
    // which keeps std::stoll from throwing: the largest 64-bit signed value has 19.
    if (!it || it->getValue(ms, std::string("/data/ms")) != 0 || ms.empty() || ms.size() >= 19 ||
        ms.find_first_not_of("0123456789") != std::string::npos)
        return ReceiptClock::time_point();
    return ReceiptClock::time_point(std::chrono::milliseconds(std::stoll(ms)));
}

}  // namespace workers
}  // namespace QXL
