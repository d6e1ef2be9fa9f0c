#!/bin/bash
# Installs what is missing, builds, and starts what the panel can run so far:
# the stand-in agent with its demo data, in the background, under a run-time
# root (QXCP_ROOT when set, else run/ in the repository).
#   ./run.sh        build and start
#   ./run.sh stop   stop what ./run.sh started
set -euo pipefail
cd "$(dirname "$0")"

ROOT=${QXCP_ROOT:-$PWD/run}
BIN=$PWD/build/bin/qxagent
FIXTURE=$PWD/tests/fixtures/agent/demo.xml
AGENT_DIR=$ROOT/var/lib/qxagent
SOCKET=$AGENT_DIR/qxlnpipe.sock
LOG_DIR=$ROOT/var/log/qxagent
LOG=$LOG_DIR/qxagent.log
MESSAGES=$LOG_DIR/messages.log
PID_FILE=$ROOT/var/run/qxagent.pid

# The agent's pid when the pid file names a live qxagent; fails otherwise.
agent_pid() {
  local pid
  [ -f "$PID_FILE" ] || return 1
  pid=$(cat "$PID_FILE" 2>/dev/null) || return 1
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  # A pid of a process that ended may have been given to another program.
  local program=""
  IFS= read -r -d '' program < "/proc/$pid/cmdline" 2>/dev/null || [ -n "$program" ] || return 1
  [[ "$program" == *qxagent ]] || return 1
  echo "$pid"
}

# Waits at most $2 tenths of a second for process $1 to end.
wait_gone() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$1" 2>/dev/null
}

print_where() {
  echo "  local socket: $SOCKET"
  echo "  log:          $LOG"
  echo "  messages:     $MESSAGES"
  echo "  demo accounts (user / password):"
  # The fixture's users, one element per match whatever its line breaks.
  tr '\n' ' ' < "$FIXTURE" | grep -o '<user [^>]*>' | while read -r user; do
    name=$(sed -n 's/.* name="\([^"]*\)".*/\1/p' <<< "$user")
    password=$(sed -n 's/.* password="\([^"]*\)".*/\1/p' <<< "$user")
    domain=$(sed -n 's/.* domain="\([^"]*\)".*/\1/p' <<< "$user")
    echo "    $name / $password${domain:+   (container $domain)}"
  done
}

if [ "${1:-}" = "stop" ]; then
  if ! pid=$(agent_pid); then
    rm -f "$PID_FILE"
    echo "qxagent is not running"
    exit 0
  fi
  kill -TERM "$pid" 2>/dev/null || true
  if wait_gone "$pid" 50; then
    echo "stopped qxagent (pid $pid)"
  else
    kill -KILL "$pid" 2>/dev/null || true
    wait_gone "$pid" 20 || true
    rm -f "$PID_FILE"
    echo "qxagent (pid $pid) did not stop on SIGTERM: killed it"
  fi
  exit 0
elif [ -n "${1:-}" ]; then
  echo "usage: $0 [stop]" >&2
  exit 2
fi

if pid=$(agent_pid); then
  echo "qxagent is already running (pid $pid) under $ROOT"
  print_where
  exit 0
fi

./scripts/deps.sh
QXCP_TESTS=${QXCP_TESTS:-ON} ./scripts/build.sh

mkdir -p "$AGENT_DIR" "$LOG_DIR" "$(dirname "$PID_FILE")"
rm -f "$PID_FILE"
# A session of its own: the agent outlives this script and the terminal.
QXCP_ROOT=$ROOT setsid "$BIN" --demo --log "$MESSAGES" --pidfile "$PID_FILE" \
  >> "$LOG" 2>&1 < /dev/null &
started=$!

# The pid file comes once every listener is up.
for ((i = 0; i < 100; i++)); do
  [ -f "$PID_FILE" ] && [ -S "$SOCKET" ] && break
  if ! kill -0 "$started" 2>/dev/null; then
    echo "qxagent did not start; the end of $LOG:" >&2
    tail -n 5 "$LOG" >&2
    exit 1
  fi
  sleep 0.1
done
if ! pid=$(agent_pid) || [ ! -S "$SOCKET" ]; then
  echo "qxagent did not come up within 10 seconds; see $LOG" >&2
  kill -TERM "$started" 2>/dev/null || true
  exit 1
fi
echo "qxagent is running (pid $pid) under $ROOT"
print_where
echo "stop it with: ./run.sh stop"
