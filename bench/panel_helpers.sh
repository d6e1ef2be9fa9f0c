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

# One wrk run: "requests/s median p99" (latencies in milliseconds).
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
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.1f %.2f %.2f\n", rps, p50, p99 }' "$ROOT/wrk.out"
}

# The median run of several: "requests/s median p99" lines in, the line
# with the median requests/s out.
median() { sort -g -k1,1 | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
