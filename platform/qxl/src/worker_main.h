// The worker side of a QXLWorkerGroup: what a process forked for the group
// runs (worker_group.h tells what it does). Not part of the interface.
#pragma once

#include "qxl/accesser.h"
#include "qxl/io_pipe.h"
#include "sdk/message.h"

namespace QXL {
namespace workers {

// Runs in the child right after fork(): `own` is the worker's end of the
// socket pair, `director` the director's end it inherited (closed first).
// Serves the operator `owner`'s factory makes until the director's end
// closes, then ends the process; `settings` are the pool's last settings
// (none: null). Never returns into the director's code: every path ends
// with _exit (kStartFailed when the operator could not be made).
[[noreturn]] void runWorker(QXLAccesserPrototype& owner, const QXLMessage* settings, const QXLEventLoopPipeSP& own,
                            const QXLEventLoopPipeSP& director);

}  // namespace workers
}  // namespace QXL
