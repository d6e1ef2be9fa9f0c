#!/bin/bash
# The summary operator over 100, 1,000 and 10,000 containers of the
# stand-in agent in one run: the demo data with that many containers
# (bench/make_fixture.py), the agent and the daemon started beside each
# other under a temporary root, and get_env_summary of the demo
# administrator timed. Prints the cost per container of each count and its
# ratio to the smallest count's, which must stay near 1 (no step that grows
# faster than the count). BUILD names the build directory (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DQXCP_BENCH=ON > /dev/null
cmake --build "$BUILD" -j 4 --target bench_summary > /dev/null
DIR=$(mktemp -d /tmp/qxcp-bench-summary.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
COUNTS="100 1000 10000"
for count in $COUNTS; do
  python3 bench/make_fixture.py "$count" "$DIR/$count.xml"
done
# shellcheck disable=SC2086
"$BUILD/bin/bench_summary" "$DIR" $COUNTS
