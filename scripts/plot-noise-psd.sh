#!/usr/bin/env bash
# Redraws the spectrum picture in docs/figures.md from a freshly generated
# noise file: the program is run under a private virtual X server and
# GenNoise clicked.
# Not part of the test command.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" build demo plot
"$top/scripts/build.sh" pinknoise
work=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-spectrum-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$top/scripts/demo.sh" "${BUILD_DIR:-$top/build}/app/pinknoise" "" "$work/noise.wav" >/dev/null
mkdir -p "$top/docs"
/usr/bin/python3 "$top/scripts/plot-noise-psd.py" "$work/noise.wav" "$top/docs/noise-psd.png"
