#!/usr/bin/env bash
# Builds pinknoise and starts it. Where there is no display it shows the
# program at work on a private virtual X server instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  "$top/scripts/install-deps.sh" build
else
  "$top/scripts/install-deps.sh" build demo
fi
"$top/scripts/build.sh" pinknoise
binary=${BUILD_DIR:-$top/build}/app/pinknoise

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$binary" "$@"
fi
echo "No display found, so the window cannot be shown here."
echo "Showing the program at work on a private virtual X server instead."
exec "$top/scripts/demo.sh" "$binary"
