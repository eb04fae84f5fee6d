#!/usr/bin/env bash
# The silence when the noise changes while it plays, on servers set up as a
# desktop's are: PulseAudio with default.pa's modules (suspend-on-idle
# among them) in real time, its sink at 48 kHz left idle between the plays
# and let suspend before each; and PipeWire with WirePlumber and its Pulse
# server at 48 kHz, its period its own. This tree's player and OLD's
# (a revision, main unless given) each play through this tree's
# bench/choice_gap, in turns on the same server.
# Usage: measure-desktop-gaps.sh [OLD] [ROUNDS] [TURNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
old_rev=${1:-main}
rounds=${2:-3}
turns=${3:-2}
"$top/scripts/install-deps.sh" build test
"$top/scripts/build.sh" choice_gap -- -DPINKNOISE_BENCH=ON -DCMAKE_BUILD_TYPE=Release
new_bench=${BUILD_DIR:-$top/build}/bench/choice_gap

# OLD's tree with this tree's bench folder, built on its own.
work=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-desktop-gaps-XXXXXX")
trap 'rm -rf "$work"' EXIT
git -C "$top" archive "$old_rev" | tar -x -C "$work"
rm -rf "$work/bench"
cp -r "$top/bench" "$work/bench"
cmake -S "$work" -B "$work/build" -DPINKNOISE_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j "$(nproc)" --target choice_gap >/dev/null
old_bench=$work/build/bench/choice_gap

# Each build's lines, in turns, on the server the environment reaches.
measure() {
  local server=$1 mode=$2 turn
  for turn in $(seq "$turns"); do
    for build in this "$old_rev"; do
      bench=$new_bench
      [[ $build == this ]] || bench=$old_bench
      echo "== $server, $mode, $build, turn $turn"
      "$bench" "$rounds" "$mode" 2> >(grep "^choice_gap" >&2) | grep -v "^a new choice"
    done
  done
}

(
  eval "$(PINKNOISE_PULSE_DESKTOP=1 PINKNOISE_SINK_RATE=48000 "$top/scripts/sound-server.sh" start)"
  trap '"$top/scripts/sound-server.sh" stop' EXIT
  measure "PulseAudio 48 kHz" idle
  measure "PulseAudio 48 kHz" suspended
)
(
  eval "$(PINKNOISE_PIPEWIRE_RATE=48000 "$top/scripts/pipewire-server.sh" start)"
  trap '"$top/scripts/pipewire-server.sh" stop' EXIT
  measure "PipeWire 48 kHz" idle
)
