// Requests whose reply is awaited in an event loop instead of by a blocked
// caller.
//
// QXLPostAwaitingReply sends a request on a pipe that an event loop serves
// and tells the reply handler, exactly once and from that loop, how the
// request ended: the reply, or QXL_OUTCOME_TIMEOUT when `seconds` passed
// first (the pipe then forgets the request, so a reply that comes later is
// routed like any message nobody awaits), or the outcome of the connection's
// end.
//
// A blocking read on the same pipe (a synchronous request of the same
// thread, QXLAccesserOncePrototype::receiveWithin) may meet such a reply
// first. QXLDeferAwaitedReply takes it from the read and hands it to its
// handler in the loop's next turn, after the synchronous request is over:
// a handler never runs in the middle of another request.
#pragma once

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "qxl/io_pipe.h"
#include "sdk/access.h"
#include "sdk/message.h"

namespace QXL {

typedef boost::intrusive_ptr<QXLReplyHandlerPrototype> QXLReplyHandlerSP;

// Posts `message` (taken over) on `pipe` wanting the reply with id `id` (not
// empty) and arms the time-out in the pipe's loop (`seconds` <= 0: 60). 0
// when sent; -1 when it was not (no loop, not sent), the handler told
// nothing.
int QXLPostAwaitingReply(const QXLEventLoopPipeSP& pipe, QXLMessage* message, const std::string& id, int seconds,
                         const QXLReplyHandlerSP& handler);

// A message a blocking read got from `pipe`: when it is a reply that a post
// on the pipe awaits and the pipe has a loop, the post stops waiting, the
// message is handed to its handler from the loop later, and the answer is
// true (the message taken over); false, the message untouched, otherwise.
bool QXLDeferAwaitedReply(QXLEventLoopPipePrototype& pipe, QXLMessage* message);

}  // namespace QXL
