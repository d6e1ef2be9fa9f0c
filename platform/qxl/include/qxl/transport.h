// The whole transport layer: handles, the event loop and its waiter, task
// and timer handlers, pipes, listeners and the pipe registry.
#pragma once

#include "qxl/delegate.h"
#include "qxl/event_loop.h"
#include "qxl/handle.h"
#include "qxl/handlers.h"
#include "qxl/io_pipe.h"
#include "qxl/listener.h"
#include "qxl/pipe.h"
#include "qxl/pipe_factory.h"
#include "qxl/socket_pipes.h"
#include "qxl/ssh_pipe.h"
#include "qxl/ssl_pipe.h"
#include "qxl/waiter.h"
