#!/bin/bash
# Configures (once) and builds the tree into build/. Programs land in
# build/bin/, the unit tests in build/tests/.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXCP_TESTS="${QXCP_TESTS:-ON}" >/dev/null
fi
cmake --build build -j "$JOBS"
