#!/bin/bash
# The cost of a chart: starts the panel with ./run.sh under a temporary root
# on a free port, its demo pages plus bench/pages, and measures with wrk over
# 16 connections and over one, as the demo administrator:
#   page    a page of twenty values in a table
#   chart   the same page with the values drawn as a 20-bar SVG chart,
#           inside the page as a PNG image (kp:svg-render, 400 x 200)
#   image   the chart alone, answered as image/png (http:image)
# and prints requests per second, median and 99th-percentile latency, and
# the ratios of requests per second to the page's. Stops the panel at the
# end. Each figure is the median of ROUNDS runs (default 3), the pages
# taking turns; DURATION (seconds, default 5) sets each run's length.
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-3}
if ! command -v wrk > /dev/null; then
  echo "wrk is not installed (apt-get install wrk)" >&2
  exit 1
fi

source bench/panel_helpers.sh
ROOT=$(mktemp -d /tmp/qxcp-bench-svg.XXXXXX)
chmod 755 "$ROOT"
PORT=$(free_port)
export QXCP_ROOT=$ROOT PORT
# The demo's pages with the benchmark's beside them.
export QXCP_XSL=$ROOT/xsl
cp -r demo/xsl "$QXCP_XSL"
cp -r bench/pages/. "$QXCP_XSL"/
chmod -R a+rX "$QXCP_XSL"
cleanup() {
  ./run.sh stop > /dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

./run.sh > "$ROOT/run.log" 2>&1 || { tail -n 20 "$ROOT/run.log" >&2; exit 1; }
BASE=http://127.0.0.1:$PORT
COOKIE=$(log_on "$BASE")
if [ -z "$COOKIE" ]; then
  echo "the log-on of the demo administrator gave no session cookie" >&2
  exit 1
fi
declare -A URL=(
  [page]="$BASE/cp/bench-chart"
  [chart]="$BASE/cp/bench-chart?chart=1"
  [image]="$BASE/cp/bench-chart?image=1"
)
for what in page chart image; do fetch -H "Cookie: $COOKIE" "${URL[$what]}"; done
if ! head -c 8 "$ROOT/body" | grep -q PNG; then
  echo "the chart did not come as a PNG image" >&2
  exit 1
fi

printf '%-8s %5s %12s %12s %12s %10s\n' what conns "requests/s" "median ms" "p99 ms" "vs page"
for connections in 16 1; do
  for what in page chart image; do
    wrk -t "$(wrk_threads "$connections")" -c "$connections" -d 1s -H "Cookie: $COOKIE" "${URL[$what]}" > /dev/null 2>&1
    : > "$ROOT/$what.runs"
  done
  for ((round = 0; round < ROUNDS; round++)); do
    for what in page chart image; do
      measure "$connections" -H "Cookie: $COOKIE" "${URL[$what]}" >> "$ROOT/$what.runs"
    done
  done
  read -r page_rps page_p50 page_p99 _ < <(median < "$ROOT/page.runs")
  printf '%-8s %5d %12.1f %12.2f %12.2f %10s\n' page "$connections" "$page_rps" "$page_p50" "$page_p99" 1.00
  for what in chart image; do
    read -r rps p50 p99 _ < <(median < "$ROOT/$what.runs")
    printf '%-8s %5d %12.1f %12.2f %12.2f %10.2f\n' "$what" "$connections" "$rps" "$p50" "$p99" \
      "$(awk -v a="$rps" -v b="$page_rps" 'BEGIN { print a / b }')"
  done
done
