# Helpers of the panel benchmarks (bench/panel.sh, bench/svg_chart.sh,
# bench/restore_pace.sh, bench/agent_stall.sh, bench/large_requests_memory.sh),
# sourced by them; ROOT is the run-time root of the panel measured.

# wrk loads the panel; installed when missing and we may.
require_wrk() {
  command -v wrk > /dev/null && return 0
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wrk > /dev/null
  else
    echo "wrk is not installed (apt-get install wrk)" >&2
    exit 1
  fi
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A panel of the benchmark's own: a temporary run-time root ($1 names it)
# and a free port, in ROOT, QXCP_ROOT and PORT (exported for run.sh). When
# the script ends, `before_stop` (when the script defines one) runs, the
# panel stops and the root goes.
panel_root() {
  ROOT=$(mktemp -d "/tmp/qxcp-bench-$1.XXXXXX")
  chmod 755 "$ROOT"
  PORT=$(free_port)
  export QXCP_ROOT=$ROOT PORT
  trap stop_panel EXIT
}
stop_panel() {
  if declare -F before_stop > /dev/null; then before_stop || true; fi
  ./run.sh stop > /dev/null || true
  rm -rf "$ROOT"
}

# Starts the panel of panel_root with ./run.sh; the end of its output when
# it fails.
start_panel() {
  ./run.sh > "$ROOT/run.log" 2>&1 || { tail -n 20 "$ROOT/run.log" >&2; exit 1; }
}

# The pages must answer 200 before they are measured.
fetch() {
  local status
  status=$(curl -s --max-time 30 -o "$ROOT/body" -w '%{http_code}' "$@")
  if [ "$status" != 200 ]; then
    echo "$* answered $status; the end of the daemon's log:" >&2
    tail -n 5 "$ROOT/var/log/qxcp/qxcpd.log" >&2 || true
    exit 1
  fi
}

# The demo administrator's session cookie of the panel at $1, from the
# login form.
log_on() {
  curl -s --max-time 30 -o /dev/null -D "$ROOT/headers" --data LoginUser=admin --data LoginPass=demo-admin "$1/cp/"
  sed -n 's/^Set-Cookie: *\(qxcpSession=[^;]*\).*/\1/ip' "$ROOT/headers" | tr -d '\r' | head -n 1
}

# wrk's threads for a number of connections ($1): WRK_THREADS (default 4),
# never more than the connections. wrk runs on the measured machine: a
# single thread of it would be the first process to saturate at many
# connections.
wrk_threads() {
  local threads=${WRK_THREADS:-4}
  echo $((threads < $1 ? threads : $1))
}

# What wrk wrote to $1: "requests/s median p99 requests" (latencies in
# milliseconds).
wrk_figures() {
  awk '
    function ms(v) {
      if (v ~ /us$/) return v / 1000
      if (v ~ /ms$/) return v + 0
      if (v ~ /s$/) return v * 1000
      return v
    }
    /Requests\/sec/ { rps = $2 }
    / requests in / { count = $1 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.1f %.2f %.2f %d\n", rps, p50, p99, count }' "$1"
}

# One wrk run: "requests/s median p99 requests" (latencies in milliseconds).
# wrk's own CPU, as per cent of one processor over the run, goes to
# $ROOT/wrk.cpu.
measure() {
  local connections=$1 TIMEFORMAT='%3R %3U %3S'
  shift
  { time wrk -t "$(wrk_threads "$connections")" -c "$connections" -d "${DURATION}s" --latency "$@" \
      > "$ROOT/wrk.out" 2>&1; } 2> "$ROOT/wrk.time"
  awk '{ printf "%.0f\n", ($1 > 0 ? ($2 + $3) * 100 / $1 : 0) }' "$ROOT/wrk.time" > "$ROOT/wrk.cpu"
  if grep -q "Non-2xx" "$ROOT/wrk.out"; then
    echo "wrk saw failed answers for $*:" >&2
    cat "$ROOT/wrk.out" >&2
    exit 1
  fi
  wrk_figures "$ROOT/wrk.out"
}

# The median run of several: "requests/s median p99" lines in, the line
# with the median requests/s out.
median() { sort -g -k1,1 | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

# The demo administrator's session cookie of the panel at $1, once the
# container list answers 200 with it; fails (status 1, the cause on
# standard error) otherwise: COOKIE=$(admin_session "$BASE").
admin_session() {
  local cookie
  cookie=$(log_on "$1")
  if [ -z "$cookie" ]; then
    echo "the log-on of the demo administrator gave no session cookie" >&2
    return 1
  fi
  fetch -H "Cookie: $cookie" "$1/cp/containers"
  echo "$cookie"
}

# Each process of the panel under run-time root $1, one line each:
# "pid:start name own reaped" with the start time telling a new process
# from an old one of the same pid, the name apache2 (the server and its
# children), qxcpd (the master), the pool of a daemon's worker
# ("qxcpd:webcp") or qxagent, the clock ticks the process used itself and
# those of its children it reaped (the server processes only). One read
# of all the files of a program: a process that ends meanwhile is left out.
panel_processes() {
  local root=$1 name pid
  for name in apache2 qxcpd qxagent; do
    pid=$(cat "$root/var/run/$name.pid" 2>/dev/null) || continue
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    local files=("/proc/$pid/stat")
    for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do files+=("/proc/$child/stat"); done
    { cat "${files[@]}" 2>/dev/null || true; } | awk -v name="$name" -v server="$pid" '{
      comm = $0; sub(/^[^(]*\(/, "", comm); sub(/\) [^)]*$/, "", comm)
      rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " ")
      if ($1 == server) print $1 ":" f[20], name, f[12] + f[13], f[14] + f[15]
      else print $1 ":" f[20], (name == "qxcpd" && comm != "qxcpd" ? comm : name), f[12] + f[13], 0
    }'
  done
}

# The CPU time (clock ticks) each process of the panel under run-time root
# $1 has used so far, one "name ticks" line each: apache2 (the server and
# its children), qxcpd (the master), one line per operator pool of qxcpd
# ("qxcpd:webcp"; the workers of a pool together) and qxagent. Children
# that ended count in their parent's total, so nothing is lost when
# Apache or the daemon replaces a process.
cpu_ticks() {
  panel_processes "$1" | awk '{ sum[$2] += $3 + $4 } END { for (n in sum) print n, sum[n] }' | sort
}

# CPU milliseconds per 1,000 requests of each process, from two cpu_ticks
# snapshots ($1 before, $2 after) and the number of requests ($3).
cpu_per_thousand() {
  awk -v requests="$3" -v hz="$(getconf CLK_TCK)" '
    FNR == NR { before[$1] = $2; next }
    { used = $2 - before[$1]; if (requests > 0) printf "%s %.1f\n", $1, used * 1000 / hz * 1000 / requests }
  ' "$1" "$2"
}

# The machine's CPU time so far, from /proc/stat: "busy total" clock ticks
# of all processors together (idle and waiting for I/O are not busy).
machine_ticks() {
  awk '$1 == "cpu" { total = 0; for (i = 2; i <= 9; i++) total += $i; print total - $5 - $6, total; exit }' /proc/stat
}

# Per cent of the machine's processors busy between two machine_ticks
# readings ($1 before, $2 after).
machine_busy() {
  awk -v before="$1" -v after="$2" 'BEGIN {
    split(before, b, " "); split(after, a, " ")
    total = a[2] - b[2]
    printf "%.0f\n", (total > 0 ? (a[1] - b[1]) * 100 / total : 0)
  }'
}

# Each process of the panels under the run-time roots given ($@) with the
# CPU time it has used itself so far: "pid:start name ticks" lines (names
# as panel_processes gives them).
process_ticks() {
  local root
  for root in "$@"; do panel_processes "$root"; done | awk '{ print $1, $2, $3 }'
}

# The busiest single process between two process_ticks readings ($1
# before, $2 after) over $3 seconds: "name per-cent" (per cent of one
# processor; "- 0" when none ran). A process that began during the run
# counts all its time.
busiest_process() {
  awk -v seconds="$3" -v hz="$(getconf CLK_TCK)" '
    FNR == NR { before[$1] = $3; next }
    { used = $3 - ($1 in before ? before[$1] : 0); if (used > top) { top = used; name = $2 } }
    END { if (name == "" || seconds <= 0) print "- 0"; else printf "%s %.0f\n", name, top * 100 / hz / seconds }
  ' "$1" "$2"
}
