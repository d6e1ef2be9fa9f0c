// What travels between the director and its forked workers besides
// ordinary messages: the control messages (targets "#configure", "#done",
// ... in worker_group.h), the type flag a worker's last reply carries, and
// the exit status of a worker that could not start. Shared by the worker
// side (worker_main.cpp) and the director side (worker_queue.cpp,
// worker_lifecycle.cpp); not part of the interface.
#pragma once

#include <string>

#include "qxl/request_receipt.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"

namespace QXL {
namespace workers {

// On a worker's reply to the request it serves, in place of a "#done" after
// it: the reply is the last the worker sends for that request. Cleared by
// the group before the reply goes on.
constexpr int kTypeLastForRequest = 0x40000000;

// Exit status of a worker that could not make its operator: it is replaced
// after a pause, not at once, so that a broken factory does not spin.
constexpr int kStartFailed = 2;

std::string firstTarget(const QXLMessage& message);
bool wantsReply(const QXLMessage& message);

// A control message to `target` with id `id` (none when empty); empty when
// it could not be made.
auto_destroy<QXLMessage> controlMessage(const char* target, const std::string& id);
// The same with one value under "data".
auto_destroy<QXLMessage> controlMessage(const char* target, const std::string& id, const std::string& key,
                                        const std::string& value);
auto_destroy<QXLMessage> controlMessage(const char* target, const std::string& id, const std::string& key,
                                        int value);

// The "#received" that goes to a worker just before the request `id`: when
// the director took that request.
auto_destroy<QXLMessage> receiptMessage(const std::string& id, ReceiptClock::time_point when);
// The moment a "#received" carries; the clock's epoch when it has none.
ReceiptClock::time_point receiptOf(const QXLMessage& message);

}  // namespace workers
}  // namespace QXL
