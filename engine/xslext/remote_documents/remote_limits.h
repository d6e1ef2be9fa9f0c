// The bounds of one remote-document request. Every request runs under the
// limits in force when it is sent; the defaults suit a page that must answer
// while its user waits.
#pragma once

#include <cstddef>

struct RemoteDocumentLimits {
    // Until the connection (TLS included) is established.
    long connectTimeoutMs = 10000;
    // The whole exchange, from the first byte sent to the last byte of the
    // answer.
    long totalTimeoutMs = 30000;
    // The largest answer body taken; a longer answer is refused whole.
    std::size_t maxAnswerBytes = 8 * 1024 * 1024;
};

// The limits in force (the defaults above until someone sets others).
RemoteDocumentLimits remoteDocumentLimits();
// Replaces the limits for every request sent from now on, in every thread.
void setRemoteDocumentLimits(const RemoteDocumentLimits& limits);
