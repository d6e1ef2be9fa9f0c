// When a request reached the director. A request's time-out runs from that
// moment, not from the moment a worker took it: a request that waited for
// a free worker has that much less time left.
//
// The pool's queue marks each request that wants a reply as it arrives
// (the top-level element "received_at": milliseconds of the steady clock,
// which every process of the machine shares); the worker takes the mark
// off before its operator sees the request and keeps the moment for the
// request it serves.
#pragma once

#include <chrono>

namespace QXL {

class QXLMessage;

typedef std::chrono::steady_clock ReceiptClock;

// Marks `request` as received at `when`, replacing an earlier mark. 0, or
// -1 when it cannot be marked.
int markReceipt(QXLMessage& request, ReceiptClock::time_point when);

// Takes the mark off `request`: true with its time in *when, false (and
// nothing changed) for a request without a readable mark.
bool takeReceipt(QXLMessage& request, ReceiptClock::time_point* when);

// The moment the request this worker process serves now reached the
// director; the epoch of the steady clock when the process serves none or
// is no worker.
ReceiptClock::time_point servedRequestReceipt();
// Set by the worker around each request it serves.
void setServedRequestReceipt(ReceiptClock::time_point when);

}  // namespace QXL
