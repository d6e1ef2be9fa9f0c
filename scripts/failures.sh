#!/bin/bash
# Prints, for each GoogleTest case that failed in the last ctest run, the
# last lines it wrote before failing. A long run's output is often cut in the
# middle where a CI log is shown; this puts the failures at its end.
set -uo pipefail
cd "$(dirname "$0")/.."
log=${1:-build/Testing/Temporary/LastTest.log}
[ -r "$log" ] || { echo "no test log at $log"; exit 0; }
echo "==== failing test cases (last lines of each, from $log)"
awk -v keep=40 '
  /^\[ RUN      \]/ { n = 0 }
  { buf[n % keep] = $0; n++ }
  /^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)/ {
    start = n > keep ? n - keep : 0
    for (i = start; i < n; i++) print buf[i % keep]
    print "----"
    n = 0
  }' "$log"
