#!/usr/bin/env bash
# The local Firebird 3 server of the tests, benchmarks and demo: start | stop | status.
#
# start   installs the server if needed, sets the SYSDBA password, runs the server as user
#         firebird on 127.0.0.1:3050 (no systemd) and waits until the port answers. A server
#         that already answers is left as it is.
# stop    stops the server only when this script started it (its pid file).
# status  exit 0 when the server answers, 1 otherwise.
#
# VYN_SYSDBA_PASSWORD sets the SYSDBA password; its default is a throw-away password for a
# server that listens on loopback only. Never reuse it on a real server.
set -euo pipefail

password="${VYN_SYSDBA_PASSWORD:-vyn-local-test}"
port=3050
pid_file="${VYN_FIREBIRD_PID_FILE:-/run/vyn-firebird.pid}"
conf=/etc/firebird/3.0/firebird.conf
security_db=/var/lib/firebird/3.0/system/security3.fdb
here="$(cd "$(dirname "$0")" && pwd)"

answers() {
  # bash's /dev/tcp: no client tool needed to probe the port.
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

root_prefix=()
[ "$(id -u)" -eq 0 ] || root_prefix=(sudo)

as_root() {
  "${root_prefix[@]}" "$@"
}

as_firebird() {
  as_root setpriv --reuid=firebird --regid=firebird --init-groups -- "$@"
}

# One "Key = value" line in firebird.conf, replacing any active line of that key.
set_conf() {
  local key="$1" value="$2"
  if grep -qE "^[[:space:]]*$key[[:space:]]*=[[:space:]]*$value[[:space:]]*\$" "$conf"; then
    return
  fi
  as_root sed -i -E "/^[[:space:]]*$key[[:space:]]*=/d" "$conf"
  echo "$key = $value" | as_root tee -a "$conf" >/dev/null
}

configure() {
  # Loopback only; the default port; the Srp login of the 3.0 client library.
  set_conf RemoteBindAddress 127.0.0.1
  set_conf RemoteServicePort "$port"
  set_conf AuthServer Srp
  set_conf UserManager Srp
}

set_sysdba_password() {
  # Embedded access to the security database, as the server's own user so that the lock
  # files stay the server's; only possible while no server holds the database.
  local escaped="${password//\'/\'\'}"
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$escaped" |
    as_firebird env ISC_USER=SYSDBA isql-fb -q "$security_db" >/dev/null
}

# Debian keeps the SYSDBA password also in a file for maintenance scripts, to be kept the same as
# the security database's: its ISC_PASSWORD line is written anew (the file is root's alone, in a
# directory only root writes).
sync_password_file() {
  local file=/etc/firebird/3.0/SYSDBA.password
  as_root test -f "$file" || return 0
  local quoted
  quoted=$(printf '%s' "$password" | sed 's/[\\"$`]/\\&/g')
  as_root env VALUE="$quoted" awk '/^ISC_PASSWORD=/ { print "ISC_PASSWORD=\"" ENVIRON["VALUE"] "\""; next } { print }' \
    "$file" | as_root install -m 0600 -o root -g root /dev/stdin "$file.new"
  as_root mv "$file.new" "$file"
}

logs_in() {
  fbsvcmgr "127.0.0.1/$port:service_mgr" user SYSDBA password "$password" info_server_version >/dev/null 2>&1
}

start() {
  if answers; then
    if ! logs_in; then
      echo "Firebird answers on 127.0.0.1:$port but refuses SYSDBA with VYN_SYSDBA_PASSWORD;" \
        "stop that server and run this script again" >&2
      return 1
    fi
    echo "Firebird answers on 127.0.0.1:$port"
    return 0
  fi
  bash "$here/install-deps.sh"
  configure
  set_sysdba_password
  sync_password_file
  local lock_dir=/tmp/firebird
  as_root mkdir -p "$lock_dir"
  as_root chown firebird:firebird "$lock_dir"
  # setpriv execs the server itself, so the recorded pid is the server's (as root).
  "${root_prefix[@]}" setpriv --reuid=firebird --regid=firebird --init-groups -- /usr/sbin/firebird \
    </dev/null >/dev/null 2>&1 &
  echo $! | as_root tee "$pid_file" >/dev/null
  for _ in $(seq 1 150); do
    if answers; then
      echo "Firebird started on 127.0.0.1:$port (pid $(cat "$pid_file"))"
      return 0
    fi
    if ! kill -0 "$(cat "$pid_file")" 2>/dev/null; then
      echo "Firebird server exited during start" >&2
      as_root rm -f "$pid_file"
      return 1
    fi
    sleep 0.2
  done
  echo "Firebird did not answer on 127.0.0.1:$port within 30 s" >&2
  return 1
}

stop() {
  if [ ! -f "$pid_file" ]; then
    echo "No Firebird server started by this script"
    return 0
  fi
  local pid
  pid="$(cat "$pid_file")"
  if kill -0 "$pid" 2>/dev/null && [ "$(ps -o comm= -p "$pid")" = firebird ]; then
    as_root kill "$pid"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      as_root kill -KILL "$pid"
    fi
  fi
  as_root rm -f "$pid_file"
  echo "Firebird stopped"
}

status() {
  if answers; then
    echo "Firebird answers on 127.0.0.1:$port"
    return 0
  fi
  echo "Firebird does not answer on 127.0.0.1:$port"
  return 1
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
