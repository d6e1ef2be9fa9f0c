// The director's two companions for agent events: the handler of the
// agent's configuration announcements (on the pipe to "servconn") and the
// subscriber that turns local progress reports into operation-log entries.
#pragma once

#include "qxl/accesser.h"
#include "qxl/pipe.h"

class QXCPDirectorPrototype;

// Stores each announced agent configuration in the application object and
// pushes the pool settings again.
QXL::QXLTaskHandlerSP make_agent_configuration_handler(QXCPDirectorPrototype* director);

// A subscriber for request-progress events: a local operator's report
// becomes an "op_log" "put_ops" request routed towards the agent; anything
// else is dropped.
QXL::QXLAccesserSP make_log_interceptor(QXCPDirectorPrototype* director);

// The "op_log" request that records the progress event's records under the
// event's id, or null (logged; also when the event's "data" is empty).
QXL::QXLMessage* get_putops_message(QXCPDirectorPrototype& director, const QXL::QXLMessage& event);
