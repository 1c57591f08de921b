#!/usr/bin/env bash
# Builds the web UI into build/ unless neither its inputs nor build/ changed since the
# last build here: the sources under web/ (specs aside), the configs, the lock file (the
# installed packages) and the settings file, whose public values go into the bundle.
# A build the shell would embed unchanged is skipped, so that the asset table, and what
# links it, is left as it is too.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
stamp=${1:-out/web-build.stamp}
settings=${QUORVANT_SETTINGS:-settings.json}

inputs() {
  {
    find web -type f ! -name '*.spec.ts' -print0
    find . -maxdepth 1 -type f \( -name 'package.json' -o -name 'package-lock.json' -o -name '*.config.js' \
      -o -name '*.config.ts' -o -name 'tsconfig.json' \) ! -name 'vitest.config.*' -print0
    [ -f "$settings" ] && printf '%s\0' "$settings"
  } | sort -z | xargs -0 sha256sum
  echo "settings file: $settings"
}

# build/ as it was left: a build run by hand (npm run build) is not one of these inputs.
output() {
  [ -d build ] && find build -type f -printf '%P %s %T@\n' | sort
}

state() { printf '%s\n--\n%s\n' "$(inputs | sha256sum)" "$(output | sha256sum)"; }

if [ -f "$stamp" ] && [ -n "$(output)" ] && [ "$(state)" = "$(cat "$stamp")" ]; then
  exit 0
fi
rm -f "$stamp"
npm run --silent build
mkdir -p "$(dirname "$stamp")"
state > "$stamp"
