#!/usr/bin/env bash
# Starts or stops the stand-in services, in order, with one settings file:
#   services/svc.sh start|stop|status [SETTINGS]
# Each service is a folder with a service.sh that takes (start|stop|status SETTINGS);
# start returns only once the service answers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?usage: svc.sh start|stop|status [SETTINGS]}
settings=$(realpath "${2:-$here/../out/bin/settings.json}")
order=(backend docdb webhost)
run_one() { [ -x "$here/$1/service.sh" ] && "$here/$1/service.sh" "$action" "$settings" || true; }
case "$action" in
  start)
    for s in "${order[@]}"; do
      if [ -x "$here/$s/service.sh" ]; then "$here/$s/service.sh" start "$settings"; fi
    done ;;
  stop)
    for ((i=${#order[@]}-1; i>=0; i--)); do run_one "${order[$i]}"; done ;;
  status)
    for s in "${order[@]}"; do run_one "$s"; done ;;
  *) echo "usage: svc.sh start|stop|status [SETTINGS]" >&2; exit 2 ;;
esac
