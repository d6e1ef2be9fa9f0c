#!/bin/bash
# Installs what is missing, builds, and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target on
# its seed corpus for a few seconds.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh --tests
./scripts/build.sh
JOBS=$(nproc)
(cd build && ctest --output-on-failure -j "$JOBS") || { status=$?; ./scripts/failures.sh; exit $status; }
./scripts/fuzz.sh
