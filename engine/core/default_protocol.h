// Messages a stylesheet builds are XML-protocol messages; the connections
// to the agent (the daemon's agent link among them) carry only the default
// protocol. Whatever sends such a message converts it first.
#pragma once

#include "sdk/message.h"

// A new message in the default protocol with the same tree (owned by the
// caller); null when `message` already is one or cannot be converted, so
// that the caller sends the message itself.
QXL::QXLMessage* inDefaultProtocol(QXL::QXLMessage* message);
