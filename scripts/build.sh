#!/bin/bash
# Builds the tree in build/: programs land in build/bin/, the unit tests in
# build/tests/.
#   scripts/build.sh             everything, the tests and their sanitized
#                                copies of the libraries included
#   scripts/build.sh --programs  only what ./run.sh starts: the agent, the
#                                daemon, the module, the connector the module
#                                calls and the message catalogues
# A new tree for --programs is configured without the tests, which saves
# most of the build; a tree already configured with them keeps them, so
# switching between the two never reconfigures it back and forth.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--programs" ]; then
  ./scripts/configure.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXCP_TESTS=OFF
  cmake --build build -j "$(nproc)" --target qxagent qxcpd mod_qxcp qxcpcon catalogues
  exit 0
elif [ -n "${1:-}" ]; then
  echo "usage: $0 [--programs]" >&2
  exit 2
fi
./scripts/configure.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXCP_TESTS=ON
# A tree configured for the programs alone gets the tests added once.
if grep -qx 'QXCP_TESTS:BOOL=OFF' build/CMakeCache.txt; then
  cmake -DQXCP_TESTS=ON build >/dev/null
fi
cmake --build build -j "$(nproc)"
