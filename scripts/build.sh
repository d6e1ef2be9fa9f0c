#!/bin/bash
# Configures (once) and builds the tree into build/. Programs land in
# build/bin/, the unit tests in build/tests/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/configure.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXCP_TESTS="${QXCP_TESTS:-ON}"
cmake --build build -j "$(nproc)"
