#!/bin/bash
# Installs what is missing, builds the programs it starts (./test.sh builds
# the tests too), and starts the whole panel in the background under a
# run-time root (QXCP_ROOT when set, else run/ in the repository): the
# stand-in agent with its demo data, the daemon qxcpd and
# Debian's Apache with the panel module serving the demo pages of demo/xsl
# at /cp: the node's own panel on 127.0.0.1:PORT (8080 by default), and the
# panel of container ct101 on its loopback address 127.0.0.101:PORT.
#   ./run.sh        build and start; a start that fails stops again what it
#                   had started
#   ./run.sh stop   stop what ./run.sh started
set -euo pipefail
cd "$(dirname "$0")"

ROOT=${QXCP_ROOT:-$PWD/run}
case "$ROOT" in /*) ;; *) ROOT=$PWD/$ROOT ;; esac
BIN=$PWD/build/bin
# The agent's data: the demo's, unless QXCP_FIXTURE names another file.
FIXTURE=${QXCP_FIXTURE:-$PWD/tests/fixtures/agent/demo.xml}
AGENT_DIR=$ROOT/var/lib/qxagent
SOCKET=$AGENT_DIR/qxlnpipe.sock
LOG_DIR=$ROOT/var/log/qxagent
LOG=$LOG_DIR/qxagent.log
MESSAGES=$LOG_DIR/messages.log
PID_FILE=$ROOT/var/run/qxagent.pid
CONFIG=$ROOT/etc/qxcp/qxcpcon.conf
PANEL_SOCKET=$ROOT/var/qxcp/ipc/qxcpipe.sock
QXCPD_PID_FILE=$ROOT/var/run/qxcpd.pid
QXCPD_LOG=$ROOT/var/log/qxcp/qxcpd.log
# The pages: the demo's, unless QXCP_XSL names another directory (the
# benchmarks add pages of their own to a copy).
XSL=${QXCP_XSL:-$PWD/demo/xsl}
STATIC=$PWD/demo/static
PORT=${PORT:-8080}
# ct101's own address in the agent's demo data; demo/httpd.conf.in listens
# on it too.
CONTAINER_ADDRESS=127.0.0.101
APACHE_CONF=$ROOT/etc/apache2/httpd.conf
APACHE_PID_FILE=$ROOT/var/run/apache2.pid
APACHE_LOG_DIR=$ROOT/var/log/apache2
UPLOAD_DIR=$ROOT/var/qxcp/upload
# Where the demo's mail command (demo/mail-drop.sh) drops the mail the
# panel sends, such as the links of password restores.
MAILBOX=$ROOT/var/mail/panel.mbox
# The pages' message catalogues (the daemon's default directory under the
# root) and the locales they are shown in, made here so that the machine's
# own locale set does not matter; qxcpd reads them through LOCPATH.
CATALOGUES=$ROOT/usr/share/qxcp/locale
LOCALES=$ROOT/usr/lib/locale
# Apache's children run as www-data when root starts it, else as the
# caller; that user gets the panel socket.
if [ "$(id -u)" = 0 ]; then
  APACHE_USER=www-data
else
  APACHE_USER=$(id -un)
fi
export QXCP_WEB_USER=${QXCP_WEB_USER:-$APACHE_USER}

# Pid $1 when it is a live program whose name ends in $2; fails otherwise.
program_pid() {
  [[ "$1" =~ ^[0-9]+$ ]] || return 1
  # A pid of a process that ended may have been given to another program.
  local program=""
  IFS= read -r -d '' program 2>/dev/null < "/proc/$1/cmdline" || [ -n "$program" ] || return 1
  [[ "$program" == *"$2" ]] || return 1
  echo "$1"
}

# The pid in pid file $1 when it names a live program whose name ends in $2;
# fails otherwise.
live_pid() {
  local pid
  [ -f "$1" ] || return 1
  pid=$(cat "$1" 2>/dev/null) || return 1
  program_pid "$pid" "$2"
}
agent_pid() { live_pid "$PID_FILE" qxagent; }
qxcpd_pid() { live_pid "$QXCPD_PID_FILE" qxcpd; }
apache_pid() { live_pid "$APACHE_PID_FILE" apache2; }

# Waits at most $2 tenths of a second for process $1 to end.
wait_gone() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$1" 2>/dev/null
}

# Stops program $2 whose pid is $1 with SIGTERM, else SIGKILL.
stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  if wait_gone "$1" 100; then
    echo "stopped $2 (pid $1)"
  else
    kill -KILL "$1" 2>/dev/null || true
    wait_gone "$1" 20 || true
    echo "$2 (pid $1) did not stop on SIGTERM: killed it"
  fi
}

print_where() {
  echo "  the node's panel:  http://127.0.0.1:$PORT/cp/"
  echo "  ct101's panel:     http://$CONTAINER_ADDRESS:$PORT/cp/"
  echo "  agent socket:      $SOCKET"
  echo "  agent log:         $LOG"
  echo "  messages:          $MESSAGES"
  echo "  panel socket:      $PANEL_SOCKET"
  echo "  qxcpd log:         $QXCPD_LOG"
  echo "  config:            $CONFIG"
  echo "  web server:        $APACHE_CONF (logs in $APACHE_LOG_DIR)"
  echo "  mailbox:           $MAILBOX (the panel's mail, password restore links included)"
  echo "  demo accounts (user / password):"
  # The fixture's users, one element per match whatever its line breaks; a
  # container's user logs on at that container's panel.
  local fixture
  fixture=$(tr '\n' ' ' < "$FIXTURE")
  grep -o '<user [^>]*>' <<< "$fixture" | while read -r user; do
    name=$(sed -n 's/.* name="\([^"]*\)".*/\1/p' <<< "$user")
    password=$(sed -n 's/.* password="\([^"]*\)".*/\1/p' <<< "$user")
    domain=$(sed -n 's/.* domain="\([^"]*\)".*/\1/p' <<< "$user")
    if [ -n "$domain" ]; then
      container=$(grep -o "<node eid=\"$domain\" name=\"[^\"]*\"" <<< "$fixture" | sed 's/.* name="\([^"]*\)"/\1/' || true)
      echo "    $name / $password   (on ${container:-container $domain}'s panel)"
    else
      echo "    $name / $password   (on the node's panel)"
    fi
  done
}

if [ "${1:-}" = "stop" ]; then
  stopped=0
  if pid=$(apache_pid); then
    stop_pid "$pid" apache2
    stopped=1
  fi
  if pid=$(qxcpd_pid); then
    stop_pid "$pid" qxcpd
    stopped=1
  fi
  if pid=$(agent_pid); then
    stop_pid "$pid" qxagent
    rm -f "$PID_FILE"
    stopped=1
  fi
  [ "$stopped" = 1 ] || echo "nothing is running under $ROOT"
  exit 0
elif [ -n "${1:-}" ]; then
  echo "usage: $0 [stop]" >&2
  exit 2
fi

if pid=$(qxcpd_pid) && agent_pid > /dev/null && apache_pid > /dev/null; then
  echo "the panel is already running (qxcpd pid $pid) under $ROOT"
  print_where
  exit 0
fi

./scripts/deps.sh
./scripts/build.sh --programs

# What this attempt started: when the start fails, they are stopped again
# and nothing half-started is left for the next attempt to trip over.
started_agent=""
started_qxcpd=0
started_apache=0
# The command that stops the panel under this root.
stop_command=./run.sh\ stop
[ -n "${QXCP_ROOT:-}" ] && stop_command="QXCP_ROOT=$(printf %q "$ROOT") ./run.sh stop"

# Its arguments, separated by commas.
join() {
  local out=$1
  shift
  for item in "$@"; do out+=", $item"; done
  echo "$out"
}

stop_started() {
  local status=$? pid stopped=() left=()
  trap - EXIT
  [ "$status" = 0 ] && exit 0
  set +e
  if [ "$started_apache" = 1 ] && pid=$(apache_pid); then
    stop_pid "$pid" apache2 >&2
    stopped+=(apache2)
  fi
  if [ "$started_qxcpd" = 1 ] && pid=$(qxcpd_pid); then
    stop_pid "$pid" qxcpd >&2
    stopped+=(qxcpd)
  fi
  # The agent may not have written its pid file yet.
  if [ -n "$started_agent" ] && { pid=$(agent_pid) || pid=$(program_pid "$started_agent" qxagent); }; then
    stop_pid "$pid" qxagent >&2
    rm -f "$PID_FILE"
    stopped+=(qxagent)
  fi
  if [ ${#stopped[@]} -gt 0 ]; then
    echo "the panel did not start; stopped what this attempt had started: $(join "${stopped[@]}")" >&2
  else
    echo "the panel did not start" >&2
  fi
  pid=$(apache_pid) && left+=("apache2 (pid $pid)")
  pid=$(qxcpd_pid) && left+=("qxcpd (pid $pid)")
  pid=$(agent_pid) && left+=("qxagent (pid $pid)")
  if [ ${#left[@]} -gt 0 ]; then
    echo "still running under $ROOT: $(join "${left[@]}"); stop them with: $stop_command" >&2
  fi
  exit "$status"
}
trap stop_started EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The logs the programs append to, and their sizes before this attempt: a
# failure quotes what its own attempt logged, not an earlier one's lines.
LOGS=("$LOG" "$QXCPD_LOG" "$APACHE_LOG_DIR/start.log" "$APACHE_LOG_DIR/error.log")
declare -A log_start
for log in "${LOGS[@]}"; do
  log_start[$log]=$(stat -c %s "$log" 2>/dev/null || echo 0)
done

# Ends a failed start: "$1" (the program and what went wrong), then the
# last lines logs $2... got in this attempt.
start_failed() {
  local what=$1 log size from quoted=0
  shift
  echo "$what" >&2
  for log in "$@"; do
    size=$(stat -c %s "$log" 2>/dev/null || echo 0)
    from=${log_start[$log]:-0}
    # A log made anew since (removed or rotated) is this attempt's whole.
    [ "$size" -ge "$from" ] || from=0
    [ "$size" -gt "$from" ] || continue
    echo "the end of what $log got in this attempt:" >&2
    tail -c "+$((from + 1))" "$log" | tail -n 5 | sed 's/^/  /' >&2
    quoted=1
  done
  [ "$quoted" = 1 ] || echo "(nothing new in $* in this attempt)" >&2
  exit 1
}

mkdir -p "$AGENT_DIR" "$LOG_DIR" "$(dirname "$PID_FILE")" "$ROOT/etc/qxcp" "$ROOT/var/qxcp/ipc" \
  "$UPLOAD_DIR" "$ROOT/var/log/qxcp" "$APACHE_LOG_DIR" "$(dirname "$APACHE_CONF")" "$ROOT/var/www" \
  "$(dirname "$MAILBOX")"
if ! agent_pid > /dev/null; then
  rm -f "$PID_FILE"
  # A session of its own: the agent outlives this script and the terminal.
  agent_data=(--demo)
  [ -n "${QXCP_FIXTURE:-}" ] && agent_data=(--fixture "$FIXTURE")
  QXCP_ROOT=$ROOT setsid "$BIN/qxagent" "${agent_data[@]}" --log "$MESSAGES" --pidfile "$PID_FILE" \
    >> "$LOG" 2>&1 < /dev/null &
  started_agent=$!

  # The pid file comes once every listener is up.
  for ((i = 0; i < 100; i++)); do
    [ -f "$PID_FILE" ] && [ -S "$SOCKET" ] && break
    kill -0 "$started_agent" 2>/dev/null || start_failed "qxagent did not start" "$LOG"
    sleep 0.1
  done
  if ! agent_pid > /dev/null || [ ! -S "$SOCKET" ]; then
    start_failed "qxagent did not come up within 10 seconds" "$LOG"
  fi
fi

# The daemon: a configuration of its own under the root (kept when it is
# there and not older than its template), started as a service; it
# detaches once its pid file is locked.
if [ ! -f "$CONFIG" ] || [ demo/qxcpcon.conf.in -nt "$CONFIG" ]; then
  sed -e "s|@ROOT@|$ROOT|g" -e "s|@XSL@|$XSL|g" -e "s|@DEMO@|$PWD/demo|g" demo/qxcpcon.conf.in > "$CONFIG.tmp" &&
    mv "$CONFIG.tmp" "$CONFIG"
fi
# A catalogue a running daemon has mapped is replaced, never rewritten.
for mo in build/share/locale/*/LC_MESSAGES/qxcp.mo; do
  target=$CATALOGUES/${mo#build/share/locale/}
  mkdir -p "$(dirname "$target")"
  cp "$mo" "$target.tmp" && mv "$target.tmp" "$target"
done
mkdir -p "$LOCALES"
for locale in de_DE en_US; do
  if [ ! -f "$LOCALES/$locale.UTF-8/LC_CTYPE" ]; then
    localedef -i "$locale" -f UTF-8 "$LOCALES/$locale.UTF-8" > /dev/null 2>&1 || true
    [ -f "$LOCALES/$locale.UTF-8/LC_CTYPE" ] || echo "could not make the locale $locale.UTF-8: its pages stay untranslated" >&2
  fi
done
if ! qxcpd_pid > /dev/null; then
  started_qxcpd=1
  if ! QXCP_ROOT=$ROOT LOCPATH=$LOCALES "$BIN/qxcpd" -f "$CONFIG"; then
    start_failed "qxcpd did not start" "$QXCPD_LOG"
  fi
  for ((i = 0; i < 100; i++)); do
    qxcpd_pid > /dev/null && [ -S "$PANEL_SOCKET" ] && break
    sleep 0.1
  done
  if ! qxcpd_pid > /dev/null || [ ! -S "$PANEL_SOCKET" ]; then
    start_failed "qxcpd did not come up within 10 seconds" "$QXCPD_LOG"
  fi
fi

# Apache with the module, its configuration generated at each start; it
# detaches once its pid file is written.
if ! apache_pid > /dev/null; then
  # Only Apache's children may read what is uploaded.
  chmod 0700 "$UPLOAD_DIR"
  user=""
  if [ "$(id -u)" = 0 ]; then
    chown "$APACHE_USER:" "$UPLOAD_DIR"
    user="User $APACHE_USER\nGroup $APACHE_USER"
  fi
  sed -e "s|@ROOT@|$ROOT|g" -e "s|@XSL@|$XSL|g" -e "s|@BIN@|$BIN|g" -e "s|@PORT@|$PORT|g" \
    -e "s|@STATIC@|$STATIC|g" -e "s|^@USER@\$|$user|" demo/httpd.conf.in > "$APACHE_CONF.tmp" && mv "$APACHE_CONF.tmp" "$APACHE_CONF"
  rm -f "$APACHE_PID_FILE"
  started_apache=1
  if ! /usr/sbin/apache2 -f "$APACHE_CONF" -k start >> "$APACHE_LOG_DIR/start.log" 2>&1; then
    start_failed "apache2 did not start (port $PORT taken?)" "$APACHE_LOG_DIR/start.log" "$APACHE_LOG_DIR/error.log"
  fi
  # The pid file comes once every module's start-up succeeded.
  for ((i = 0; i < 100; i++)); do
    apache_pid > /dev/null && break
    sleep 0.1
  done
  if ! apache_pid > /dev/null; then
    start_failed "apache2 did not come up within 10 seconds (port $PORT taken?)" \
      "$APACHE_LOG_DIR/start.log" "$APACHE_LOG_DIR/error.log"
  fi
fi

echo "the panel is running under $ROOT: qxagent (pid $(agent_pid)), qxcpd (pid $(qxcpd_pid)), apache2 (pid $(apache_pid))"
print_where
echo "stop them with: $stop_command"
