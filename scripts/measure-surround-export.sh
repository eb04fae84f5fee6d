#!/usr/bin/env bash
# Ten minutes of 7.1 pink noise at 48 kHz as 24-bit FLAC: the export walking
# each speaker in turn (--speaker all, a second each) and one speaker alone,
# alternating with `sox -n -r 48000 -c 8 -b 24 ... synth 600 pinknoise`
# (eight channels of pink noise), median of ROUNDS (5 by default); each run
# starts with the disk synced and no file at the name. Ours includes its
# fsync, rename and folder sync; SoX's ends with its last write. Then the
# files' channel layouts as ffprobe reads them.
# Usage: measure-surround-export.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
# shellcheck source=export-setup.sh
source "$top/scripts/export-setup.sh"
export_setup sox ffprobe

: >walk.txt; : >one.txt; : >sox.txt
for round in $(seq "$rounds"); do
  fresh walk.flac
  seconds "$program" --export walk.flac --noise pink --speakers 7.1 --speaker all --turn 1 --minutes 10 \
    --rate 48000 >>walk.txt
  fresh one.flac
  seconds "$program" --export one.flac --noise pink --speakers 7.1 --speaker center --minutes 10 --rate 48000 >>one.txt
  fresh sox.flac
  seconds sox -n -r 48000 -c 8 -b 24 sox.flac synth 600 pinknoise >>sox.txt
  echo "round $round: walk $(tail -1 walk.txt) s, one speaker $(tail -1 one.txt) s, SoX $(tail -1 sox.txt) s"
done
echo "median of $rounds, alternating: walk $(median walk.txt) s, one speaker $(median one.txt) s," \
     "SoX's eight channels of pink $(median sox.txt) s"
echo "sizes: walk.flac $(stat -c %s walk.flac) B, one.flac $(stat -c %s one.flac) B, sox.flac $(stat -c %s sox.flac) B"
for f in walk.flac one.flac sox.flac; do
  echo "$f: $(ffprobe -v error -show_entries stream=channels,channel_layout -of csv=p=0 "$f")"
done
