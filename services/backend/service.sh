#!/usr/bin/env bash
# services/backend/service.sh start|stop|status SETTINGS
# Runs out/bin/quorvant-backend in the background; pid file and log in its data folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
action=${1:?usage: service.sh start|stop|status SETTINGS}
settings=$(realpath "${2:-$top/out/bin/settings.json}")
bin="$top/out/bin/quorvant-backend"

[ -x "$bin" ] || { echo "backend: $bin is not built" >&2; exit 1; }
# The data folder and address, resolved by the program itself.
{ read -r data; read -r host; read -r port; } < <("$bin" --print-config --settings "$settings")
[ -n "${port:-}" ] || { echo "backend: cannot read $settings" >&2; exit 1; }
pidfile="$data/backend.pid"
log="$data/backend.log"

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }
healthy() { curl --noproxy "*" -fsS -m 2 "http://$host:$port/healthz" >/dev/null 2>&1; }

case "$action" in
  start)
    if running; then echo "backend: already running (pid $(cat "$pidfile"))"; exit 0; fi
    mkdir -p "$data"
    nohup "$bin" --settings "$settings" >>"$log" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 1 100); do
      if healthy; then echo "backend: up on $host:$port (pid $(cat "$pidfile"))"; exit 0; fi
      if ! running; then echo "backend: failed to start, see $log" >&2; tail -n 20 "$log" >&2; rm -f "$pidfile"; exit 1; fi
      sleep 0.1
    done
    echo "backend: no answer on $host:$port, see $log" >&2; exit 1 ;;
  stop)
    if running; then
      pid=$(cat "$pidfile"); kill -TERM "$pid"
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
      echo "backend: stopped"
    fi
    rm -f "$pidfile" ;;
  status)
    if running && healthy; then echo "backend: running on $host:$port (pid $(cat "$pidfile"))"
    elif running; then echo "backend: running (pid $(cat "$pidfile")) but not answering"; exit 1
    else echo "backend: stopped"; exit 3; fi ;;
  *) echo "usage: service.sh start|stop|status SETTINGS" >&2; exit 2 ;;
esac
