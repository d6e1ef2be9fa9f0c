#include "qxl/request_receipt.h"

#include <memory>
#include <string>

#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace QXL {

namespace {

const char kReceived[] = "received_at";

ReceiptClock::time_point g_served;

}  // namespace

int markReceipt(QXLMessage& request, ReceiptClock::time_point when) {
    std::unique_ptr<QXLMessageIterator> it(request.newIterator());
    if (!it) return -1;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    while (it->firstChild(std::string(kReceived)) == 0) {
        if (it->remove() != 0) return -1;
        it->seekRoot();
    }
    return it->putValue(std::to_string(ms), std::string(kReceived));
}

bool takeReceipt(QXLMessage& request, ReceiptClock::time_point* when) {
    std::unique_ptr<QXLMessageIterator> it(request.newIterator());
    if (!it || it->firstChild(std::string(kReceived)) != 0) return false;
    std::string text;
    const bool read = it->getValue(text, std::string()) == 0 && !text.empty() && text.size() < 19 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
    it->remove();
    if (!read) return false;
    if (when) *when = ReceiptClock::time_point(std::chrono::milliseconds(std::stoll(text)));
    return true;
}

ReceiptClock::time_point servedRequestReceipt() { return g_served; }

void setServedRequestReceipt(ReceiptClock::time_point when) { g_served = when; }

}  // namespace QXL
