#!/bin/bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each on its
# seed corpus (fuzz/corpus/<target>/) for FUZZ_SECONDS seconds (default 5).
# A crash, leak or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-5}
CC=clang CXX=clang++ ./scripts/configure.sh build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQXCP_TESTS=OFF -DQXCP_FUZZ=ON
cmake --build build/fuzz -j "$(nproc)" --target fuzzers
status=0
for bin in build/fuzz/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus=fuzz/corpus/${name%_fuzz}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  if "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="build/fuzz/$name-" "$work" >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz $name: ok ($(grep -c . "build/fuzz/$name.log") log lines)"
  else
    echo "fuzz $name: FAILED, see build/fuzz/$name.log"; tail -30 "build/fuzz/$name.log"; status=1
  fi
  rm -rf "$work"
done
exit $status
