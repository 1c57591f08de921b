#!/usr/bin/env bash
# Remote document database stand-in: service.sh start|stop|status SETTINGS
# start returns once the gateway answers; pid and log live in <dataDir>/docdb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?usage: service.sh start|stop|status SETTINGS}
settings=$(realpath "${2:?usage: service.sh start|stop|status SETTINGS}")

read -r data host port < <(node -e '
  const fs = require("fs"), path = require("path");
  const f = process.argv[1], s = JSON.parse(fs.readFileSync(f, "utf8"));
  const d = s.documentDatabase || {};
  console.log(path.resolve(path.dirname(f), s.dataDir || "var"), d.host || "127.0.0.1", d.port);
' "$settings")
dir="$data/docdb"
pidfile="$dir/docdb.pid"
log="$dir/docdb.log"
url="http://$host:$port"

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }
# The instance id tells our own gateway from anything else answering on that port.
healthy() {
  local id; id=$(cat "$dir/docdb.instance" 2>/dev/null) || return 1
  curl -fsS -m 2 "$url/_up" 2>/dev/null | grep -q "\"instance\":\"$id\""
}

case "$action" in
  start)
    mkdir -p "$dir"
    if running && healthy; then echo "docdb: already running on $url"; exit 0; fi
    if [ ! -d "$here/node_modules/express-pouchdb" ]; then
      (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
    fi
    instance="$(date +%s%N)-$$"
    echo "$instance" > "$dir/docdb.instance"
    (cd "$dir" && SERVICE_INSTANCE="$instance" exec setsid node "$here/gateway.mjs" "$settings" >>"$log" 2>&1 < /dev/null) &
    echo $! > "$pidfile"
    for _ in $(seq 1 150); do
      if ! running; then break; fi
      if healthy; then echo "docdb: running on $url (pid $(cat "$pidfile"))"; exit 0; fi
      sleep 0.2
    done
    echo "docdb: failed to start, see $log" >&2
    tail -n 20 "$log" >&2 || true
    if running; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
    rm -f "$pidfile"
    exit 1 ;;
  stop)
    if running; then
      pid=$(cat "$pidfile")
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
      echo "docdb: stopped"
    else
      echo "docdb: not running"
    fi
    rm -f "$pidfile" ;;
  status)
    if running && healthy; then echo "docdb: running on $url (pid $(cat "$pidfile"))"
    else echo "docdb: not running"; exit 1; fi ;;
  *) echo "usage: service.sh start|stop|status SETTINGS" >&2; exit 2 ;;
esac
