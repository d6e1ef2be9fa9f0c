# Helpers of the panel benchmarks (bench/panel.sh, bench/svg_chart.sh),
# sourced by them; ROOT is the run-time root of the panel measured.

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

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

# One wrk run: "requests/s median p99 requests" (latencies in milliseconds).
measure() {
  local connections=$1
  shift
  wrk -t 1 -c "$connections" -d "${DURATION}s" --latency "$@" > "$ROOT/wrk.out" 2>&1
  if grep -q "Non-2xx" "$ROOT/wrk.out"; then
    echo "wrk saw failed answers for $*:" >&2
    cat "$ROOT/wrk.out" >&2
    exit 1
  fi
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
    END { printf "%.1f %.2f %.2f %d\n", rps, p50, p99, count }' "$ROOT/wrk.out"
}

# The median run of several: "requests/s median p99" lines in, the line
# with the median requests/s out.
median() { sort -g -k1,1 | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

# The CPU time (clock ticks) each process of the panel under run-time root
# $1 has used so far, one "name ticks" line each: apache2 (the server and
# its children), qxcpd (the master), one line per operator pool of qxcpd
# ("qxcpd:webcp"; the workers of a pool together) and qxagent. Children
# that ended count in their parent's total, so nothing is lost when
# Apache or the daemon replaces a process.
cpu_ticks() {
  local root=$1 name pid
  for name in apache2 qxcpd qxagent; do
    pid=$(cat "$root/var/run/$name.pid" 2>/dev/null) || continue
    [ -r "/proc/$pid/stat" ] || continue
    # The parent's own time and that of its children it has reaped.
    awk -v name="$name" '{ sub(/^.*\) /, ""); print name, $12 + $13 + $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || true
    # Apache's children count as Apache, the daemon's by their pool. A
    # child may end between the listing and the reading: it counts in its
    # parent's total next time.
    for child in $(cat "/proc/$pid/task/$pid/children" 2>/dev/null); do
      [ -r "/proc/$child/stat" ] || continue
      awk -v name="$name" -v comm="$(cat "/proc/$child/comm" 2>/dev/null)" '{
        sub(/^.*\) /, "")
        print (name == "qxcpd" && comm != "qxcpd" ? comm : name), $12 + $13
      }' "/proc/$child/stat" 2>/dev/null || true
    done
  done | awk '{ sum[$1] += $2 } END { for (n in sum) print n, sum[n] }' | sort
}

# CPU milliseconds per 1,000 requests of each process, from two cpu_ticks
# snapshots ($1 before, $2 after) and the number of requests ($3).
cpu_per_thousand() {
  awk -v requests="$3" -v hz="$(getconf CLK_TCK)" '
    FNR == NR { before[$1] = $2; next }
    { used = $2 - before[$1]; if (requests > 0) printf "%s %.1f\n", $1, used * 1000 / hz * 1000 / requests }
  ' "$1" "$2"
}
