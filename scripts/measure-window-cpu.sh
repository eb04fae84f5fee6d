#!/usr/bin/env bash
# The window's CPU use while the noise repeats with the sleep timer set,
# against the same playback alone, on a private real-time sound server under
# a private X server; alternating, medians of ROUNDS.
# Usage: measure-window-cpu.sh [SECONDS [ROUNDS]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" build test
"$top/scripts/build.sh" window_cpu
eval "$("$top/scripts/sound-server.sh" start)"
trap '"$top/scripts/sound-server.sh" stop' EXIT
# A stream of zeros keeps the null sink running, as another program would.
pacat --raw --format=float32le --channels=1 --rate=44100 /dev/zero &
zeros=$!
trap 'kill $zeros; "$top/scripts/sound-server.sh" stop' EXIT
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" "${BUILD_DIR:-$top/build}/bench/window_cpu" "${1:-20}" "${2:-4}" 2>/dev/null
