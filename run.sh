#!/bin/bash
# Installs what is missing, builds, and starts what the panel can run so far.
#   ./run.sh        build and start
#   ./run.sh stop   stop what ./run.sh started
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = "stop" ]; then
  echo "nothing is running: the panel has no service to start yet"
  exit 0
fi
./scripts/deps.sh
QXCP_TESTS=${QXCP_TESTS:-ON} ./scripts/build.sh
echo "built the engine libraries into build/; the panel has no service to start yet"
