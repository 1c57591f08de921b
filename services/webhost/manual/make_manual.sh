#!/usr/bin/env bash
# Renders the user manual to PDF with Debian's chromium (headless); the PDF is committed
# and copied into the object store at service start.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../static/doc/Quorvant用户使用手册.pdf"
mkdir -p "$(dirname "$out")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
chromium --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
  --no-pdf-header-footer --print-to-pdf="$out" "file://$here/manual.html" 2>/dev/null
echo "$out"
