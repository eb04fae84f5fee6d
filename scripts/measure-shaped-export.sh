#!/usr/bin/env bash
# Ten minutes of shaped, drifting Wide pink noise at 48 kHz as 24-bit FLAC
# (a shape with gains of both signs side by side, a 3 dB drift), beside the
# same export unshaped and `sox -n -r 48000 -c 2 -b 24 ... synth 600
# pinknoise`, in turns, ROUNDS rounds (7 by default); each run starts with
# the disk synced and no file at the name. Wall time and CPU time (user +
# system, all threads) of each whole process, median (min-max), and ours
# against SoX's round by round. Ours includes its fsync, rename and folder
# sync; SoX's ends with its last write.
# Usage: measure-shaped-export.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
# shellcheck source=export-setup.sh
source "$top/scripts/export-setup.sh"
export_setup sox soxi

shape=6,-6,4,-4,2,-2,3,-3,1.5,-1.5
: >shaped.txt; : >plain.txt; : >sox.txt
for round in $(seq "$rounds"); do
  fresh shaped.flac
  seconds_and_cpu "$program" --export shaped.flac --format flac --rate 48000 --noise pink --speakers wide \
    --shape "$shape" --drift 3 --minutes 10 >>shaped.txt
  fresh plain.flac
  seconds_and_cpu "$program" --export plain.flac --format flac --rate 48000 --noise pink --speakers wide \
    --minutes 10 >>plain.txt
  fresh sox.flac
  seconds_and_cpu sox -n -r 48000 -c 2 -b 24 sox.flac synth 600 pinknoise >>sox.txt
  echo "round $round (wall, CPU s): shaped $(tail -1 shaped.txt), unshaped $(tail -1 plain.txt)," \
       "SoX $(tail -1 sox.txt)"
done
paste shaped.txt sox.txt | awk '{ print $1 / $3, $2 / $4 }' >shaped-sox.txt
paste plain.txt sox.txt | awk '{ print $1 / $3, $2 / $4 }' >plain-sox.txt

echo
echo "ten minutes of Wide pink, 48 kHz, 24-bit FLAC, $rounds rounds in turns, median (min-max):"
echo "  shape $shape, drift 3 dB: wall $(spread shaped.txt 1) s, CPU $(spread shaped.txt 2) s;" \
     "against SoX wall $(spread shaped-sox.txt 1), CPU $(spread shaped-sox.txt 2)"
echo "  unshaped:                 wall $(spread plain.txt 1) s, CPU $(spread plain.txt 2) s;" \
     "against SoX wall $(spread plain-sox.txt 1), CPU $(spread plain-sox.txt 2)"
echo "  SoX's pink:               wall $(spread sox.txt 1) s, CPU $(spread sox.txt 2) s"
for f in shaped.flac plain.flac sox.flac; do
  echo "  $f: $(stat -c %s "$f") B, $(soxi -s "$f") frames, $(soxi -b "$f")-bit, $(soxi -c "$f") channels," \
       "$(soxi -r "$f") Hz"
done
