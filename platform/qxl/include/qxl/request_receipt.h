// When a request reached the director. A request's time-out runs from that
// moment, not from the moment a worker took it: a request that waited for
// a free worker has that much less time left.
//
// The pool's queue notes the moment each request that wants a reply
// arrives and sends it to the worker just before the request (the control
// message "#received", in milliseconds of the steady clock, which every
// process of the machine shares); the worker keeps the moment for the
// request it serves.
#pragma once

#include <chrono>

namespace QXL {

typedef std::chrono::steady_clock ReceiptClock;

// The moment the request this worker process serves now reached the
// director; the epoch of the steady clock when the process serves none or
// is no worker.
ReceiptClock::time_point servedRequestReceipt();
// Set by the worker around each request it serves.
void setServedRequestReceipt(ReceiptClock::time_point when);

}  // namespace QXL
