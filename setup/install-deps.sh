#!/usr/bin/env bash
# Installs what the build needs and is not on the machine yet: Debian packages
# from apt-packages.txt, then the npm packages of the web UI, the services and the
# recognition models of the native library.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

mapfile -t wanted < <(grep -v '^\s*#' "$here/apt-packages.txt" | sed 's/\s*$//' | grep -v '^$')
# One query for all of them: one a package took seconds on a loaded machine.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [ "$status" = 'install ok installed' ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
npm_install() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.installed-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "npm ci in ${dir#$top/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
}
npm_install "$top"
for d in "$top"/services/*/ "$top"/morvek/models/; do npm_install "${d%/}"; done
