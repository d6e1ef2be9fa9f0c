/*
 * Carries a not-before time on a reply from its maker to its sender. holdReplyUntil stores the
 * time as decimal milliseconds under /data and sets a bit in the message type; takeReplyHold looks
 * at that bit first, clears it, then reads and removes the element. Both sides must count from the
 * same steady clock epoch.
 */
#include "reply_hold.h"

#include <memory>
#include <string>

#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace {

const char kHoldElement[] = "hold_until";
const char kHoldUntil[] = "/data/hold_until";

long long millisecondsOf(ReplyHoldClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

int holdReplyUntil(QXL::QXLMessage& reply, ReplyHoldClock::time_point until) {
    int type = 0;
    if (reply.getType(type) != 0) type = 0;
    std::unique_ptr<QXL::QXLMessageIterator> it(reply.newIterator());
    if (!it || it->seek(std::string("/data")) != 0 ||
        it->putValue(std::to_string(millisecondsOf(until)), std::string(kHoldElement)) != 0)
        return -1;
    // The flag goes on last, so when the element cannot be written the type is unchanged and
    // takeReplyHold answers false.
    return reply.setType(type | QXL::QXL_TYPE_HELD) == 0 ? 0 : -1;
}

bool takeReplyHold(QXL::QXLMessage& message, ReplyHoldClock::time_point* until) {
    int type = 0;
    if (message.getType(type) != 0 || (type & QXL::QXL_TYPE_HELD) == 0) return false;
    message.setType(type & ~QXL::QXL_TYPE_HELD);
    ReplyHoldClock::time_point when = ReplyHoldClock::now();
    std::unique_ptr<QXL::QXLMessageIterator> it(message.newIterator());
    std::string text;
    if (it && it->seek(std::string(kHoldUntil)) == 0) {
        if (it->getValue(text, std::string()) == 0 && !text.empty() && text.size() < 19 &&
            text.find_first_not_of("0123456789") == std::string::npos)
            when = ReplyHoldClock::time_point(std::chrono::milliseconds(std::stoll(text)));
        it->remove();
    }
    if (until) *until = when;
    return true;
}
