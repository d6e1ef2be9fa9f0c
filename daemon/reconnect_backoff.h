// When servconn may try to connect to the agent again after failed
// attempts: the first retry at once (an agent that was restarting is back
// by the next request), then after 1, 2, 4 ... seconds, at most 30. Until
// then requests are answered as with the agent unreachable, without an
// attempt (and without its log line). A successful connect starts afresh.
#pragma once

class ReconnectBackoff {
public:
    enum { MAX_DELAY_SECONDS = 30 };

    // Whether an attempt may be made at `nowMs` (monotonic milliseconds).
    bool due(long long nowMs) const { return nowMs >= m_nextAttemptMs; }
    // An attempt made at `nowMs` failed.
    void failed(long long nowMs);
    // An attempt succeeded.
    void succeeded();

    int failures() const { return m_failures; }
    // The seconds waited after the latest failure.
    int delaySeconds() const;

private:
    int m_failures = 0;
    long long m_nextAttemptMs = 0;
};
