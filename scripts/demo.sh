#!/usr/bin/env bash
# Shows the program at work where there is no display: a private virtual X
# server, the program started in a temporary folder, GenNoise and then PLAY
# clicked like a person would (playback goes to a private ALSA device that
# records into a file), the console lines printed, and a screenshot taken.
# Usage: demo.sh PINKNOISE_BINARY [SCREENSHOT_COPY [NOISE_FILE_COPY]]
set -euo pipefail
binary=$(realpath "$1")
copy_to=${2:+$(realpath -m "$2")}
noise_copy_to=${3:+$(realpath -m "$3")}
work=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-demo-XXXXXX")
program=""
xserver=""
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null || true
  [[ -n "$xserver" ]] && kill "$xserver" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    if ((SECONDS >= deadline)); then return 1; fi
    sleep 0.1
  done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xserver=$!
wait_for 10 test -s "$work/display" || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
rm -f "$work/display"

cat >"$work/alsa.conf" <<CONF
pcm.!default { type file slave.pcm { type null } file "$work/played.raw" format "raw" }
CONF

cd "$work"
ALSA_CONFIG_PATH="$work/alsa.conf" "$binary" >console.txt 2>stderr.txt &
program=$!
window=$(timeout 10 xdotool search --sync --onlyvisible --name '^Pink Noise Generator$' | head -n1)

click_button() {  # click_button X: a point inside the button, in window coordinates
  xdotool mousemove --window "$window" "$1" 27 click 1
}

echo "Clicking GenNoise..."
click_button 40
wait_for 60 grep -q 'Return code' console.txt || { echo "GenNoise did not finish"; cat console.txt; exit 1; }
# The line comes from the save's worker; the window takes it back a moment later.
sleep 0.5
import -window "$window" window.png

echo "Clicking PLAY..."
click_button 145
wait_for 120 grep -qE 'finished playing|play_wave_file_o\(\):  (Error|Unable)' console.txt ||
  echo "(PLAY printed nothing within two minutes)"

echo
echo "----- what the program printed -----"
cat console.txt
echo "------------------------------------"
echo
echo "Noise file:  $work/Real_pink_noise.wav ($(stat -c %s Real_pink_noise.wav) bytes)"
[[ -f played.raw ]] && echo "Played audio (raw float32, recorded by the private sound device): $work/played.raw"
echo "Screenshot:  $work/window.png"
if [[ -n "$copy_to" ]]; then
  cp window.png "$copy_to"
  echo "Screenshot copied to $copy_to"
fi
if [[ -n "$noise_copy_to" ]]; then
  cp Real_pink_noise.wav "$noise_copy_to"
  echo "Noise file copied to $noise_copy_to"
fi
