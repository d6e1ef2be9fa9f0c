// A reply that must not reach its requester before a time of its own: an
// answer paced so that its timing tells nothing. The worker that made it
// marks it and goes on to its next request; the daemon's director holds it
// until then. Pacing thus costs a clock, never a worker's time.
//
// The mark is the header flag QXL_TYPE_HELD and the element
// "/data/hold_until" (milliseconds of the steady clock, which every process
// of the machine shares); taking the hold removes both, so the reply goes
// on as it would have without them.
#pragma once

#include <chrono>

namespace QXL {
class QXLMessage;
}

typedef std::chrono::steady_clock ReplyHoldClock;

// Marks `reply` to leave no sooner than `until`. 0, or -1 when it cannot
// be marked (it then leaves at once).
int holdReplyUntil(QXL::QXLMessage& reply, ReplyHoldClock::time_point until);

// When `message` is marked: takes the mark off and gives its time in
// *until (now when the time cannot be read), and answers true. False for
// a message without the mark.
bool takeReplyHold(QXL::QXLMessage& message, ReplyHoldClock::time_point* until);
