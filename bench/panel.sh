#!/bin/bash
# The whole panel under load: starts it with ./run.sh under a temporary root
# on a free port, then measures with wrk over 1, 16 and 64 connections:
#   static  a static file of Apache, as large as the panel page
#   page    the login page of the panel (no input stylesheet, so no agent
#           exchange of the page itself)
#   agent   the container list of the logged-on demo administrator (the
#           agent asked for the session, the pager's rows and the actions
#           the session may take), 20 rows out of the demo's 3 containers
#   agent10k the same list, 20 rows out of 10,000 containers: a second
#           panel beside the first whose agent holds that many
#           (bench/make_fixture.py)
# and prints requests per second, median and 99th-percentile latency, the
# ratios of requests per second to the static file's, how busy the
# machine's processors were during the run (per cent of all of them, from
# /proc/stat: other programs of the machine count too), the busiest single
# process of the panels and its per cent of one processor, and wrk's own per
# cent (it runs here, WRK_THREADS threads, default 4); then the CPU time
# each process of the panel spent per 1,000 requests of each page (Apache,
# the daemon's master, each pool of its workers, the agent). Stops the panel
# at the end. Each figure is the median of ROUNDS runs (default 3), the
# pages taking turns; DURATION (seconds, default 5) sets each run's length.
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-3}

source bench/panel_helpers.sh
require_wrk
ROOT=$(mktemp -d /tmp/qxcp-bench.XXXXXX)
ROOT10K=$(mktemp -d /tmp/qxcp-bench10k.XXXXXX)
chmod 755 "$ROOT" "$ROOT10K"
PORT=$(free_port)
PORT10K=$(free_port)
export QXCP_ROOT=$ROOT PORT
cleanup() {
  ./run.sh stop > /dev/null || true
  QXCP_ROOT=$ROOT10K PORT=$PORT10K ./run.sh stop > /dev/null || true
  rm -rf "$ROOT" "$ROOT10K"
}
trap cleanup EXIT

./run.sh > "$ROOT/run.log" 2>&1 || { tail -n 20 "$ROOT/run.log" >&2; exit 1; }
python3 bench/make_fixture.py 10000 "$ROOT10K/fixture.xml"
QXCP_ROOT=$ROOT10K PORT=$PORT10K QXCP_FIXTURE=$ROOT10K/fixture.xml ./run.sh > "$ROOT10K/run.log" 2>&1 ||
  { tail -n 20 "$ROOT10K/run.log" >&2; exit 1; }
BASE=http://127.0.0.1:$PORT
BASE10K=http://127.0.0.1:$PORT10K

fetch "$BASE/cp/"
# The static file: as many bytes as the page.
head -c "$(stat -c %s "$ROOT/body")" /dev/zero | tr '\0' 'x' > "$ROOT/var/www/static.html"
fetch "$BASE/static.html"

COOKIE=$(log_on "$BASE")
COOKIE10K=$(log_on "$BASE10K")
if [ -z "$COOKIE" ] || [ -z "$COOKIE10K" ]; then
  echo "the log-on of the demo administrator gave no session cookie" >&2
  exit 1
fi
fetch -H "Cookie: $COOKIE" "$BASE/cp/containers"
fetch -H "Cookie: $COOKIE10K" "$BASE10K/cp/containers"

# One run of a page ($1: its name, $2: the run-time root of the panel that
# serves it, the rest: wrk's arguments): its "requests/s median p99
# requests machine% busiest-process its% wrk%" line goes to $ROOT/$1.runs,
# the CPU milliseconds per 1,000 requests of each panel process to
# $ROOT/$1.cpu. The busiest process is looked for in both panels.
measure_page() {
  local what=$1 root=$2 line machine_before start end
  shift 2
  cpu_ticks "$root" > "$ROOT/ticks.before"
  process_ticks "$ROOT" "$ROOT10K" > "$ROOT/procs.before"
  machine_before=$(machine_ticks)
  read -r start _ < /proc/uptime
  line=$(measure "$@")
  read -r end _ < /proc/uptime
  process_ticks "$ROOT" "$ROOT10K" > "$ROOT/procs.after"
  echo "$line $(machine_busy "$machine_before" "$(machine_ticks)")" \
    "$(busiest_process "$ROOT/procs.before" "$ROOT/procs.after" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")" \
    "$(cat "$ROOT/wrk.cpu")" >> "$ROOT/$what.runs"
  cpu_ticks "$root" > "$ROOT/ticks.after"
  cpu_per_thousand "$ROOT/ticks.before" "$ROOT/ticks.after" "${line##* }" >> "$ROOT/$what.cpu"
}

# Each figure is the median of ROUNDS runs, and the pages take turns
# within a round, so that a busy moment of the machine does not fall on
# one page alone. A short run of each page first lets Apache and the
# daemon reach their working state. The CPU table under each block is the
# mean over the rounds.
PAGES="page agent agent10k"
for connections in 1 16 64; do
  echo
  printf '%-12s %5s %12s %12s %12s %10s %9s  %-19s %5s\n' what conns "requests/s" "median ms" "p99 ms" "vs static" \
    "machine%" "busiest process %" "wrk%"
  threads=$(wrk_threads "$connections")
  wrk -t "$threads" -c "$connections" -d 1s "$BASE/static.html" > /dev/null 2>&1
  wrk -t "$threads" -c "$connections" -d 1s "$BASE/cp/" > /dev/null 2>&1
  wrk -t "$threads" -c "$connections" -d 1s -H "Cookie: $COOKIE" "$BASE/cp/containers" > /dev/null 2>&1
  wrk -t "$threads" -c "$connections" -d 1s -H "Cookie: $COOKIE10K" "$BASE10K/cp/containers" > /dev/null 2>&1
  for what in static $PAGES; do : > "$ROOT/$what.runs"; : > "$ROOT/$what.cpu"; done
  for ((round = 0; round < ROUNDS; round++)); do
    measure_page static "$ROOT" "$connections" "$BASE/static.html"
    measure_page page "$ROOT" "$connections" "$BASE/cp/"
    measure_page agent "$ROOT" "$connections" -H "Cookie: $COOKIE" "$BASE/cp/containers"
    measure_page agent10k "$ROOT10K" "$connections" -H "Cookie: $COOKIE10K" "$BASE10K/cp/containers"
  done
  read -r static_rps static_p50 static_p99 _ busy top top_pct wrk_pct < <(median < "$ROOT/static.runs")
  printf '%-12s %5d %12.1f %12.2f %12.2f %10s %9s  %-14s %4s %5s\n' static "$connections" "$static_rps" \
    "$static_p50" "$static_p99" 1.00 "$busy" "$top" "$top_pct" "$wrk_pct"
  for what in $PAGES; do
    read -r rps p50 p99 _ busy top top_pct wrk_pct < <(median < "$ROOT/$what.runs")
    printf '%-12s %5d %12.1f %12.2f %12.2f %10.2f %9s  %-14s %4s %5s\n' "$what" "$connections" "$rps" "$p50" "$p99" \
      "$(awk -v a="$rps" -v b="$static_rps" 'BEGIN { print a / b }')" "$busy" "$top" "$top_pct" "$wrk_pct"
    printf -v "${what}_rps" %s "$rps"
  done
  printf '%-12s %5d %12s   requests/s out of 10,000 containers per requests/s out of 3\n' "10k/3" "$connections" \
    "$(awk -v a="$agent10k_rps" -v b="$agent_rps" 'BEGIN { printf "%.2f", a / b }')"
  echo "CPU ms per 1,000 requests at $connections connections:"
  for what in static $PAGES; do
    awk -v what="$what" '{ sum[$1] += $2; n[$1]++ } END { for (p in sum) printf "%s %s %.1f\n", what, p, sum[p] / n[p] }' "$ROOT/$what.cpu"
  done | awk '
    { v[$1, $2] = $3; if (!($1 in seen)) { seen[$1] = 1; rows[++nr] = $1 } if (!($2 in col)) { col[$2] = 1; cols[++nc] = $2 } }
    END {
      printf "  %-10s", ""; for (c = 1; c <= nc; c++) printf " %14s", cols[c]; printf "\n"
      for (r = 1; r <= nr; r++) {
        printf "  %-10s", rows[r]
        for (c = 1; c <= nc; c++) printf " %14s", ((rows[r], cols[c]) in v) ? v[rows[r], cols[c]] : "-"
        printf "\n"
      }
    }'
done
