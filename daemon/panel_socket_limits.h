// The bounds of the panel socket's connections, from the configuration's
// "panel_socket" section. A web-server process keeps its connection open
// between requests, so a connection may be idle for minutes; the module
// connects again when it finds its connection closed. That is why idle
// connections may be closed to make room for new ones.
#pragma once

#include <cstddef>

#include "sdk/message.h"

struct PanelSocketLimits {
    // "max_connections": connections served at once. Past it a new
    // connection closes the one idle longest (waiting for no answer, no
    // message arriving), else the one stalled longest in the middle of a
    // message (see stallTimeout); when every one is busy the new one is
    // closed as soon as it is accepted.
    int maxConnections = 512;
    // "stall_timeout": seconds without a byte either way after which a
    // connection in the middle of a message may make room as an idle one
    // does. A client that sends a message's first bytes and then nothing
    // would otherwise hold its place for the whole message time-out.
    int stallTimeout = 5;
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
    // "max_unfinished": bytes of unfinished messages held for all
    // connections together; a read past it closes the connection holding
    // the most. Never less than max_message, so that one message of the
    // longest kind always fits.
    size_t maxUnfinished = 64u * 1024u * 1024u;

    size_t unfinishedBound() const { return maxUnfinished > maxMessage ? maxUnfinished : maxMessage; }

    // The defaults, replaced by every positive value of the section.
    static PanelSocketLimits fromConfiguration(const QXL::QXLMessage* configuration);
};
