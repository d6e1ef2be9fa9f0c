// When servconn tries the agent again after failed connects.
#include <gtest/gtest.h>

#include "reconnect_backoff.h"

namespace {

TEST(ReconnectBackoffTest, FirstRetryAtOnceThenDoublingUpToThirtySeconds) {
    ReconnectBackoff backoff;
    long long now = 1000000;
    EXPECT_TRUE(backoff.due(now));
    // Delays in seconds after successive failures without a success between them; after 16,
    // doubling would give 32, which is capped at 30.
    const int expected[] = {0, 1, 2, 4, 8, 16, 30, 30, 30};
    for (int delay : expected) {
        ASSERT_TRUE(backoff.due(now));
        backoff.failed(now);
        EXPECT_EQ(delay, backoff.delaySeconds());
        // The clock counts milliseconds: with a delay of 4, a retry is refused 3999 after the
        // failure and due at 4000.
        if (delay > 0) EXPECT_FALSE(backoff.due(now + delay * 1000 - 1)) << delay;
        now += delay * 1000;
        EXPECT_TRUE(backoff.due(now)) << delay;
    }
    backoff.succeeded();
    backoff.failed(now);
    EXPECT_TRUE(backoff.due(now)) << "a success starts afresh";
}

}  // namespace
