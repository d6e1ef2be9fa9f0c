#!/bin/bash
# The extension benchmark's ratios counted in instructions instead of time:
# each family's list page (bare and panel) runs under callgrind, and the
# instructions of a page with the calls are set beside those of the same
# page without them, and the floor: the page whose calls go to a function
# that does nothing (bench_extensions.cpp). Slow (minutes) but the same on a
# busy machine as on an idle one. Arguments: the families (default: every
# family and "all").
set -euo pipefail
cd "$(dirname "$0")/.."
command -v valgrind > /dev/null || { echo "valgrind is not installed" >&2; exit 1; }
cmake -S . -B build-bench -DQXCP_BENCH=ON -DQXCP_TESTS=OFF -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-bench -j "$(nproc)" --target bench_extensions > /dev/null
families=("$@")
[ ${#families[@]} -gt 0 ] ||
  families=(base64 text html_escaping distinguished_names network_addresses time template_utils regex all)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Inclusive instructions of function $2 in callgrind file $1.
inclusive() {
  callgrind_annotate --inclusive=yes "$1" 2> /dev/null |
    awk -v f="$2" '!found && $0 ~ f"\\(" { gsub(",", "", $1); print $1; found = 1 }'
}
printf '%-20s | %14s %14s %6s %6s | %14s %14s %6s %6s\n' family "bare" "+calls" ratio floor panel "+calls" ratio floor
for family in "${families[@]}"; do
  line=$(printf '%-20s' "$family")
  for list in bare panel; do
    # 5 warm-up pages and 5 timed ones of each.
    valgrind --tool=callgrind --callgrind-out-file="$out/$family.$list" \
      build-bench/bin/bench_extensions 5 1 "$family" "$list" > /dev/null 2>&1
    without=$(inclusive "$out/$family.$list" page_without_calls)
    with=$(inclusive "$out/$family.$list" page_with_calls)
    nothing=$(inclusive "$out/$family.$list" page_with_nothing_calls)
    line+=$(awk -v a="$without" -v b="$with" -v c="$nothing" \
      'BEGIN { printf " | %14.0f %14.0f %6.2f %6.2f", a / 10, b / 10, b / a, c / a }')
  done
  echo "$line"
done
echo "(instructions per 1,000-row page)"
