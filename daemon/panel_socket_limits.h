// The bounds of the panel socket's connections, from the configuration's
// "panel_socket" section. A web-server process keeps its connection open
// between requests, so a connection may be idle for minutes; the module
// connects again when it finds its connection closed.
#pragma once

#include <cstddef>

#include "sdk/message.h"

struct PanelSocketLimits {
    // "max_connections": connections served at once; more are closed as
    // soon as they are accepted.
    int maxConnections = 512;
    // "idle_timeout": seconds a connection may go without a byte either way
    // while it waits for no answer.
    int idleTimeout = 600;
    // "message_timeout": seconds a message may take from its first byte to
    // its last.
    int messageTimeout = 30;
    // "max_message": bytes of the longest message taken from a client; a
    // longer one is refused when its header arrives, and the connection
    // closed.
    size_t maxMessage = 16u * 1024u * 1024u;

    // The defaults, replaced by every positive value of the section.
    static PanelSocketLimits fromConfiguration(const QXL::QXLMessage* configuration);
};
