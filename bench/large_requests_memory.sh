#!/bin/bash
# The daemon's memory around large requests: starts the panel with ./run.sh
# under a temporary root on a free port, then sends log-ons whose user name
# is SIZE bytes (default 3 MiB): SERIAL of them one after the other
# (default 100), then BURSTS bursts (default 3) of PARALLEL at once
# (default 60). Prints the resident memory (RSS, MiB) of the daemon's master,
# of its largest worker and of all its processes together, and their total
# PSS: before, at the peak of each phase, and SETTLE seconds (default 5)
# after it. Target: the master and each worker back under 64 MiB after
# each phase.
# It measures the programs of the checkout it is in: run another
# checkout's copy to measure that one's.
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE=${SIZE:-3145728}
SERIAL=${SERIAL:-100}
PARALLEL=${PARALLEL:-60}
BURSTS=${BURSTS:-3}
SETTLE=${SETTLE:-5}

source bench/panel_helpers.sh
panel_root memory
start_panel
BASE=http://127.0.0.1:$PORT
fetch "$BASE/cp/"

python3 - "$BASE" "$ROOT" "$SIZE" "$SERIAL" "$PARALLEL" "$BURSTS" "$SETTLE" << 'PY'
import http.client, sys, threading, time
from urllib.parse import urlparse

base, root, size, serial, parallel, bursts, settle = sys.argv[1:]
size, serial, parallel, bursts, settle = int(size), int(serial), int(parallel), int(bursts), float(settle)
url = urlparse(base)
body = b"LoginUser=" + b"n" * size + b"&LoginPass=wrong-password"
master = int(open(root + "/var/run/qxcpd.pid").read())

def kb(path, field):
    try:
        for line in open(path):
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0

def sample():
    """(master RSS, largest worker RSS, RSS of all, PSS of all), in KiB."""
    try:
        children = [int(p) for p in open("/proc/%d/task/%d/children" % (master, master)).read().split()]
    except OSError:
        children = []
    m = kb("/proc/%d/status" % master, "VmRSS")
    workers = [kb("/proc/%d/status" % c, "VmRSS") for c in children]
    pss = sum(kb("/proc/%d/smaps_rollup" % p, "Pss") for p in [master] + children)
    return m, max(workers or [0]), m + sum(workers), pss

peak = [0, 0, 0, 0]
sampling = [True]
def sampler():
    while sampling[0]:
        s = sample()
        for i in range(4):
            peak[i] = max(peak[i], s[i])
        time.sleep(0.05)

statuses = {}
lock = threading.Lock()
def log_on():
    try:
        c = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
        c.request("POST", "/cp/", body=body, headers={"Content-Type": "application/x-www-form-urlencoded"})
        r = c.getresponse()
        r.read()
        status = r.status
        c.close()
    except Exception:
        status = 0
    with lock:
        statuses[status] = statuses.get(status, 0) + 1

def phase(name, run):
    global peak
    peak = list(sample())
    sampling[0] = True
    t = threading.Thread(target=sampler)
    t.start()
    run()
    sampling[0] = False
    t.join()
    s = sample()
    for i in range(4):
        peak[i] = max(peak[i], s[i])
    time.sleep(settle)
    return name, peak, sample()

def serial_run():
    for _ in range(serial):
        log_on()

def burst_run():
    threads = [threading.Thread(target=log_on) for _ in range(parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

mib = lambda v: "%.1f" % (v / 1024.0)
before = sample()
rows = [phase("%d serial" % serial, serial_run)]
for b in range(bursts):
    rows.append(phase("burst %d of %d at once" % (b + 1, parallel), burst_run))

print("log-ons of %.1f MiB each; RSS and PSS in MiB; 'after' is %.0f s after the phase" % (size / 1048576.0, settle))
print("%-24s %-7s %9s %9s %9s %9s" % ("phase", "", "master", "worker", "all RSS", "all PSS"))
print("%-24s %-7s %9s %9s %9s %9s" % (("before", "") + tuple(mib(v) for v in before)))
worst = 0
for name, top, after in rows:
    print("%-24s %-7s %9s %9s %9s %9s" % ((name, "peak") + tuple(mib(v) for v in top)))
    print("%-24s %-7s %9s %9s %9s %9s" % (("", "after") + tuple(mib(v) for v in after)))
    worst = max(worst, after[0], after[1])
print("answers: %s" % ", ".join("%s x %d" % (k, v) for k, v in sorted(statuses.items())))
print("largest master or worker RSS after a phase / 64 MiB: %.2f (target below 1)" % (worst / 65536.0))
PY
