#!/usr/bin/env bash
# Wall time of making SECONDS (600 by default) of each endless noise at
# 48 kHz as raw float to /dev/null, whole process, mono and two channels
# (two generators), beside SoX making the same with
# `sox -r 48000 -c N -n -t f32 /dev/null synth SECONDS pinknoise` (and
# brown, white). The two alternate ROUNDS times (5 by default); medians with
# min-max, the ratio taken round by round.
# Usage: measure-sound-speed.sh [SECONDS] [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
rounds=${2:-5}
"$top/scripts/install-deps.sh" build test
"$top/scripts/build.sh" sound_raw >/dev/null
raw=${BUILD_DIR:-$top/build}/bench/sound_raw
work=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-sound-speed-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Seconds of wall time for one run of the command, to 1 us.
time_run() {
  local start end
  start=$EPOCHREALTIME
  "$@" >/dev/null
  end=$EPOCHREALTIME
  echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}

for colour in pink brown white; do
  for channels in 1 2; do
    : >"$work/ours" ; : >"$work/sox"
    # One unmeasured run of each first: the programs' pages in memory.
    "$raw" "$colour" 10 "$channels" 48000 >/dev/null
    sox -r 48000 -c "$channels" -n -t f32 /dev/null synth 10 "${colour}noise"
    for round in $(seq "$rounds"); do
      time_run "$raw" "$colour" "$seconds" "$channels" 48000 >>"$work/ours"
      time_run sox -r 48000 -c "$channels" -n -t f32 /dev/null synth "$seconds" "${colour}noise" >>"$work/sox"
    done
    python3 - "$colour" "$channels" "$seconds" "$work/ours" "$work/sox" <<'PY'
import statistics, sys
colour, channels, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
ours = [float(x) for x in open(sys.argv[4]).read().split()]
sox = [float(x) for x in open(sys.argv[5]).read().split()]
ratios = [a / b for a, b in zip(ours, sox)]
def show(values):
    return "%.3f s (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))
print("%-5s %s: ours %s = %.0f x real time; sox %s = %.0f x real time; ours/sox %.2f (%.2f-%.2f)" % (
    colour, "mono" if channels == 1 else "two channels", show(ours), seconds / statistics.median(ours),
    show(sox), seconds / statistics.median(sox), statistics.median(ratios), min(ratios), max(ratios)))
PY
  done
done
echo "median of $rounds runs each, alternating; ${seconds} s of audio at 48 kHz to /dev/null"
