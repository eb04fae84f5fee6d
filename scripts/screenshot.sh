#!/usr/bin/env bash
# Retakes the README's screenshot of the window, under a private virtual X server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" build demo
"$top/scripts/build.sh" pinknoise
mkdir -p "$top/docs"
"$top/scripts/demo.sh" "${BUILD_DIR:-$top/build}/app/pinknoise" "$top/docs/window.png"
