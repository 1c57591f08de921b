#!/usr/bin/env bash
# Object store, static host and tile service: service.sh start|stop|status SETTINGS
# nginx serves the object store and the static files; a small node server behind it
# answers the tiles. Generated content, configuration, pids and logs live in
# <dataDir>/webhost. start returns once both answer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?usage: service.sh start|stop|status SETTINGS}
settings=$(realpath "${2:?usage: service.sh start|stop|status SETTINGS}")
python=/usr/bin/python3
manual_name='Quorvant用户使用手册.pdf'

read -r data base tilesup < <(node -e '
  const fs = require("fs"), path = require("path");
  const f = process.argv[1], s = JSON.parse(fs.readFileSync(f, "utf8"));
  const st = s.staticHost || {}, u = new URL(st.url);
  const t = new URL(s.tiles.url);
  console.log(path.resolve(path.dirname(f), s.dataDir || "var"),
    `http://${st.host || u.hostname}:${st.port || u.port}`,
    t.origin + t.pathname.replace(/\/*$/, "/") + "_up");
' "$settings")
dir="$data/webhost"
conf="$dir/nginx.conf"
nginx_pid="$dir/nginx.pid"
tiles_pid="$dir/tiles.pid"

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }
# The instance id tells our own servers from anything else answering on those ports.
healthy() {
  local id; id=$(cat "$dir/webhost.instance" 2>/dev/null) || return 1
  [ "$(curl -fsS -m 2 "$base/_up" 2>/dev/null)" = "ok $id" ] && [ "$(curl -fsS -m 2 "$tilesup" 2>/dev/null)" = "ok $id" ]
}
stop_pid() { # pidfile
  if alive "$1"; then
    local pid; pid=$(cat "$1")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$1"
}

case "$action" in
  start)
    if alive "$nginx_pid" && alive "$tiles_pid" && healthy; then echo "webhost: already running on $base"; exit 0; fi
    stop_pid "$nginx_pid"; stop_pid "$tiles_pid"
    mkdir -p "$dir"/temp "$dir"/oss/doc "$dir"/static
    # content: avatars, update manifest, installer, tiles of the demo area
    "$python" "$here/gen/make_content.py" "$settings" "$dir"
    # the online editor's stand-in module, bundled with the document viewer it uses
    sdk="$dir/static/office/web-office-sdk.js"
    if [ ! -f "$sdk" ] || [ "$here/office/web-office-sdk.js" -nt "$sdk" ]; then
      "$here/../../node_modules/.bin/esbuild" "$here/office/web-office-sdk.js" --bundle --format=esm --minify \
        --outfile="$sdk.tmp" --log-level=warning && mv "$sdk.tmp" "$sdk"
    fi
    if [ -f "$here/static/doc/$manual_name" ] && ! cmp -s "$here/static/doc/$manual_name" "$dir/oss/doc/$manual_name"; then
      cp "$here/static/doc/$manual_name" "$dir/oss/doc/$manual_name"
    fi
    # write credential of the object store (the password goes through stdin, never argv)
    read -r user < <(node -e 'const s=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")); console.log(s.objectStore.writeUser)' "$settings")
    hash=$(node -e 'const s=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")); process.stdout.write(s.objectStore.writePassword)' "$settings" | openssl passwd -apr1 -stdin)
    (umask 077; printf '%s:%s\n' "$user" "$hash" > "$dir/htpasswd")
    instance="$(date +%s%N)-$$"
    echo "$instance" > "$dir/webhost.instance"
    SERVICE_INSTANCE="$instance" node "$here/gen/nginx_conf.mjs" "$settings" "$conf"
    chmod 600 "$conf"
    nginx -t -q -e "$dir/error.log" -c "$conf" -p "$dir" 2>>"$dir/error.log" || { echo "webhost: bad nginx configuration, see $dir/error.log" >&2; exit 1; }
    (cd "$dir" && SERVICE_INSTANCE="$instance" exec setsid node "$here/tiles.mjs" "$settings" >>"$dir/tiles.log" 2>&1 < /dev/null) &
    echo $! > "$tiles_pid"
    (cd "$dir" && exec setsid nginx -e "$dir/error.log" -c "$conf" -p "$dir" >>"$dir/nginx.log" 2>&1 < /dev/null) &
    for _ in $(seq 1 150); do
      alive "$tiles_pid" || break
      if alive "$nginx_pid" && healthy; then echo "webhost: running on $base (nginx $(cat "$nginx_pid"), tiles $(cat "$tiles_pid"))"; exit 0; fi
      sleep 0.2
    done
    echo "webhost: failed to start, see $dir/error.log and $dir/tiles.log" >&2
    tail -n 20 "$dir/error.log" "$dir/tiles.log" >&2 || true
    stop_pid "$nginx_pid"; stop_pid "$tiles_pid"
    exit 1 ;;
  stop)
    was=no
    alive "$nginx_pid" && was=yes
    alive "$tiles_pid" && was=yes
    stop_pid "$nginx_pid"; stop_pid "$tiles_pid"
    [ $was = yes ] && echo "webhost: stopped" || echo "webhost: not running" ;;
  status)
    if alive "$nginx_pid" && alive "$tiles_pid" && healthy; then echo "webhost: running on $base"
    else echo "webhost: not running"; exit 1; fi ;;
  *) echo "usage: service.sh start|stop|status SETTINGS" >&2; exit 2 ;;
esac
