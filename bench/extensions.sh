#!/bin/bash
# Builds the extension benchmark in build-bench (Release, no tests) and runs
# it once; arguments go to the benchmark (iterations, rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DQXCP_BENCH=ON -DQXCP_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j6 --target bench_extensions
./build-bench/bin/bench_extensions "$@"
