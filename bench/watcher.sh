#!/bin/bash
# The watcher under load in one run: 1,000 web sessions poll "get" through
# the daemon once a second while the stand-in agent pushes 1,000 events a
# second for 30 seconds. Prints whether every session received each of its
# lines once, the median "get" of the first and last five seconds, and the
# memory of the daemon's processes before and after. DURATION, SESSIONS,
# RATE, LIMIT and PERIOD change the load; BUILD names the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DQXCP_BENCH=ON > /dev/null
cmake --build "$BUILD" -j 4 --target bench_watcher > /dev/null
"$BUILD/bin/bench_watcher" "${DURATION:-30}" "${SESSIONS:-1000}" "${RATE:-1000}" "${LIMIT:-20000}" "${PERIOD:-10}"
