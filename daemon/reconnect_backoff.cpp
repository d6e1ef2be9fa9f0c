/*
 * Turns the number of failures in a row into the earliest time of the next attempt, which due()
 * compares with the caller's clock.
 */
#include "reconnect_backoff.h"

int ReconnectBackoff::delaySeconds() const {
    if (m_failures <= 1) return 0;
    // 1, 2, 4 ... from the second failure on; the shift stays small.
    const int doublings = m_failures - 2;
    // Failures 2 to 6 give 1, 2, 4, 8 and 16 seconds; from the seventh on it is 30.
    return doublings >= 5 ? MAX_DELAY_SECONDS : 1 << doublings;
}

void ReconnectBackoff::failed(long long nowMs) {
    if (m_failures < 1000) ++m_failures;
    m_nextAttemptMs = nowMs + static_cast<long long>(delaySeconds()) * 1000;
}

void ReconnectBackoff::succeeded() {
    m_failures = 0;
    m_nextAttemptMs = 0;
}
