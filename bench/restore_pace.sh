#!/bin/bash
# What password restores cost the other users of the panel: starts it with
# ./run.sh under a temporary root on a free port and measures, with wrk over
# one connection, the container list of the logged-on demo administrator
#   alone    with nothing else to do
#   flood    while 60 connections post restore requests without a pause
#            (a name and address that match nothing, from one client: all
#            but the first few are throttled, as an attacker's would be)
# and prints requests per second, median and 99th-percentile latency of
# the page, the ratios of the flood's to the page's alone (a restore answer
# takes the configured answer time, 500 ms, but must not hold the workers
# that serve everybody else), and the restores' own requests per second and
# median latency. Stops the panel at the end. Each figure is the median of
# ROUNDS runs (default 3), alone and flood taking turns; DURATION (seconds,
# default 5) sets each run's length and RESTORES (default 60) the
# restores' connections.
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-3}
RESTORES=${RESTORES:-60}

source bench/panel_helpers.sh
require_wrk
panel_root restore
FLOOD_PID=
before_stop() {
  if [ -n "$FLOOD_PID" ]; then kill "$FLOOD_PID" 2> /dev/null || true; fi
}

start_panel
BASE=http://127.0.0.1:$PORT
COOKIE=$(admin_session "$BASE")
cat > "$ROOT/restore.lua" << 'EOF'
wrk.method = "POST"
wrk.body = "LoginUser=nobody&LoginEmail=nobody%40example.com&doRestore=1"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
EOF
fetch --data-binary "LoginUser=nobody&LoginEmail=nobody%40example.com&doRestore=1" "$BASE/cp/"

# The restores, for a run's length and a second on either side, their
# figures to $ROOT/flood.restores.
start_flood() {
  wrk -t "$(wrk_threads "$RESTORES")" -c "$RESTORES" -d "$((DURATION + 2))s" --latency -s "$ROOT/restore.lua" \
    "$BASE/cp/" > "$ROOT/restores.out" 2>&1 &
  FLOOD_PID=$!
  sleep 1
}
end_flood() {
  wait "$FLOOD_PID" || true
  FLOOD_PID=
  wrk_figures "$ROOT/restores.out" >> "$ROOT/flood.restores"
}

wrk -t 1 -c 1 -d 1s -H "Cookie: $COOKIE" "$BASE/cp/containers" > /dev/null 2>&1
: > "$ROOT/alone.runs"
: > "$ROOT/flood.runs"
: > "$ROOT/flood.restores"
for ((round = 0; round < ROUNDS; round++)); do
  measure 1 -H "Cookie: $COOKIE" "$BASE/cp/containers" >> "$ROOT/alone.runs"
  start_flood
  measure 1 -H "Cookie: $COOKIE" "$BASE/cp/containers" >> "$ROOT/flood.runs"
  end_flood
done

read -r alone_rps alone_p50 alone_p99 _ < <(median < "$ROOT/alone.runs")
read -r flood_rps flood_p50 flood_p99 _ < <(median < "$ROOT/flood.runs")
read -r restore_rps restore_p50 _ < <(median < "$ROOT/flood.restores")
printf '%-8s %12s %12s %12s\n' page "requests/s" "median ms" "p99 ms"
printf '%-8s %12.1f %12.2f %12.2f\n' alone "$alone_rps" "$alone_p50" "$alone_p99"
printf '%-8s %12.1f %12.2f %12.2f\n' flood "$flood_rps" "$flood_p50" "$flood_p99"
printf '%-8s %12s %12s %12s   (flood / alone; the median should stay within 2)\n' ratio \
  "$(awk -v a="$flood_rps" -v b="$alone_rps" 'BEGIN { printf "%.2f", a / b }')" \
  "$(awk -v a="$flood_p50" -v b="$alone_p50" 'BEGIN { printf "%.2f", a / b }')" \
  "$(awk -v a="$flood_p99" -v b="$alone_p99" 'BEGIN { printf "%.2f", a / b }')"
printf 'restores over %d connections: %.1f requests/s, median %.2f ms\n' "$RESTORES" "$restore_rps" "$restore_p50"
