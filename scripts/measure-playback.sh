#!/usr/bin/env bash
# Measures the player's latencies and memory against a private real-time
# sound server. Usage: measure-playback.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" build test
"$top/scripts/build.sh" playback_figures
eval "$("$top/scripts/sound-server.sh" start)"
trap '"$top/scripts/sound-server.sh" stop' EXIT
"${BUILD_DIR:-$top/build}/bench/playback_figures" "${1:-5}" 2>/dev/null
