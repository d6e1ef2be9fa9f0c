#!/bin/bash
# The panel while the agent stands still: starts it with ./run.sh under a
# temporary root on a free port, with `timeout_process` at TIMEOUT seconds
# (default 5), logs the demo administrator on, and has CLIENTS connections
# (default 64) ask for the container list and the overview, one after the
# other without a pause, for LENGTH seconds (default 40). The agent is
# stopped (SIGSTOP) from STOP_AT (default 5) to RESUME_AT (default 30)
# seconds. Prints the answers' latency percentiles and the slowest, how
# many were the panel's own error page and how many the web server's plain
# 500, and how long after the agent went on the list page was first
# answered 200 again. Targets: the slowest answer under
# 2 x TIMEOUT + 2 s, no plain 500, the list page 200 again within 1 s.
# It measures the programs of the checkout it is in: run another
# checkout's copy to measure that one's.
set -euo pipefail
cd "$(dirname "$0")/.."

TIMEOUT=${TIMEOUT:-5}
CLIENTS=${CLIENTS:-64}
LENGTH=${LENGTH:-40}
STOP_AT=${STOP_AT:-5}
RESUME_AT=${RESUME_AT:-30}

source bench/panel_helpers.sh
panel_root stall
AGENT_PID=
before_stop() {
  if [ -n "$AGENT_PID" ]; then kill -CONT "$AGENT_PID" 2> /dev/null || true; fi
}

# The demo's configuration as run.sh writes it, with the time-out changed;
# run.sh keeps a configuration newer than its template.
mkdir -p "$ROOT/etc/qxcp"
sed -e "s|@ROOT@|$ROOT|g" -e "s|@XSL@|$PWD/demo/xsl|g" -e "s|@DEMO@|$PWD/demo|g" \
  -e "s|<timeout_process>30</timeout_process>|<timeout_process>$TIMEOUT</timeout_process>|" \
  demo/qxcpcon.conf.in > "$ROOT/etc/qxcp/qxcpcon.conf"
grep -q "<timeout_process>$TIMEOUT</timeout_process>" "$ROOT/etc/qxcp/qxcpcon.conf"

start_panel
AGENT_PID=$(cat "$ROOT/var/run/qxagent.pid")
BASE=http://127.0.0.1:$PORT
COOKIE=$(admin_session "$BASE")

python3 - "$BASE" "$COOKIE" "$CLIENTS" "$LENGTH" "$STOP_AT" "$RESUME_AT" "$AGENT_PID" "$TIMEOUT" << 'PY'
import http.client, os, signal, sys, threading, time
from urllib.parse import urlparse

base, cookie, clients, length, stop_at, resume_at, agent, timeout = sys.argv[1:]
clients, agent, timeout = int(clients), int(agent), int(timeout)
length, stop_at, resume_at = float(length), float(stop_at), float(resume_at)
url = urlparse(base)
pages = ["/cp/containers", "/cp/"]
answers = []  # (start, seconds, status, panel error page)
lock = threading.Lock()
t0 = time.monotonic()

def ask(path):
    start = time.monotonic()
    try:
        c = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
        c.request("GET", path, headers={"Cookie": cookie})
        r = c.getresponse()
        body = r.read()
        status = r.status
        c.close()
    except Exception:
        status, body = 0, b""
    return start - t0, time.monotonic() - start, status, b'<h1 id="error">' in body

def client(n):
    i = n
    while time.monotonic() - t0 < length:
        a = ask(pages[i % 2])
        i += 1
        with lock:
            answers.append(a)

# The first 200 of the list page after the agent goes on.
back = [None]
def probe():
    while time.monotonic() - t0 < resume_at:
        time.sleep(0.01)
    while time.monotonic() - t0 < length + 30:
        at, seconds, status, _ = ask(pages[0])
        if status == 200:
            back[0] = at + seconds - resume_at
            return
        time.sleep(0.05)

threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
threads.append(threading.Thread(target=probe))
for t in threads:
    t.start()
time.sleep(stop_at)
os.kill(agent, signal.SIGSTOP)
time.sleep(resume_at - stop_at)
os.kill(agent, signal.SIGCONT)
for t in threads:
    t.join()

def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100.0 * len(values)))] if values else 0

lat = [a[1] for a in answers]
stalled = [a[1] for a in answers if stop_at <= a[0] < resume_at]
plain = sum(1 for a in answers if a[2] == 500 and not a[3])
errors = sum(1 for a in answers if a[3])
others = sum(1 for a in answers if a[2] not in (200, 500))
print("%d answers over %d clients in %.0f s, the agent stopped from %.0f s to %.0f s, timeout_process %d s"
      % (len(answers), clients, length, stop_at, resume_at, timeout))
print("%-22s %8s %8s %8s %8s %8s" % ("latency (s)", "p50", "p90", "p99", "max", "count"))
def row(name, values):
    print("%-22s %8.2f %8.2f %8.2f %8.2f %8d"
          % (name, pct(values, 50), pct(values, 90), pct(values, 99), max(values or [0]), len(values)))
row("all answers", lat)
row("asked while stopped", stalled)
print("panel error pages: %d   plain 500s: %d   other failures: %d" % (errors, plain, others))
print("slowest / (2 x timeout_process + 2 s): %.2f (target below 1)" % (max(lat or [0]) / (2 * timeout + 2)))
print("list page 200 again %s after the agent went on (target within 1 s)"
      % ("%.2f s" % back[0] if back[0] is not None else "never"))
PY
