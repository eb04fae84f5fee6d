#!/usr/bin/env bash
# The export beside SoX making the same file, in one run: ten minutes of Wide
# brown noise at 48 kHz as 24-bit FLAC and as 32-bit float WAV, alternating
# with `sox -n -r 48000 -c 2 ... synth 600 brownnoise`, median of ROUNDS (5
# by default); each run starts with the disk synced and no file at the name,
# so none pays for what another left. Ours includes its fsync, rename and
# folder sync; SoX's ends with its last write.
# Then the peak resident size (VmHWM, as getrusage gives it) of a 12-hour
# export against the idle program (`pinknoise --version`) and a short
# export, and a WAV past 4 GiB (RF64) read back by soxi and ffprobe. The big
# files go to a temporary folder (TMPDIR) and are deleted.
# Usage: measure-export.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
# shellcheck source=export-setup.sh
source "$top/scripts/export-setup.sh"
export_setup sox soxi ffprobe python3

: >ours-flac.txt; : >sox-flac.txt; : >ours-float.txt; : >sox-float.txt
for round in $(seq "$rounds"); do
  fresh ours.flac
  seconds "$program" --export ours.flac --noise brown --speakers wide --minutes 10 --rate 48000 >>ours-flac.txt
  fresh sox.flac
  seconds sox -n -r 48000 -c 2 -b 24 sox.flac synth 600 brownnoise >>sox-flac.txt
  fresh ours.wav
  seconds "$program" --export ours.wav --format float --noise brown --speakers wide --minutes 10 >>ours-float.txt
  fresh sox.wav
  seconds sox -n -r 48000 -c 2 -b 32 -e floating-point sox.wav synth 600 brownnoise >>sox-float.txt
  echo "round $round: FLAC ours $(tail -1 ours-flac.txt) s, SoX $(tail -1 sox-flac.txt) s;" \
       "float ours $(tail -1 ours-float.txt) s, SoX $(tail -1 sox-float.txt) s"
done
sizes="ours.flac $(stat -c %s ours.flac) B, sox.flac $(stat -c %s sox.flac) B"
rm -f ours.flac sox.flac ours.wav sox.wav

# Maximum resident set size in kB of one run of the command (the kernel's
# VmHWM at its end, as getrusage hands it to the parent).
peak_kib() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}
idle=$(peak_kib "$program" --version)
short=$(peak_kib "$program" --export short.flac --noise brown --speakers wide --minutes 0.1)
rm -f short.flac

free_kib() { df -Pk . | awk 'NR == 2 { print $4 }'; }
# Ten minutes of Wide brown came to ~130 MB; twelve hours are 72 of them.
long_args=(--noise brown --speakers wide)
long_note="Wide brown"
if (( $(free_kib) < 12 * 1024 * 1024 )); then
  long_args=(--noise brown --speakers both)
  long_note="mono brown: less than 12 GB free here for the Wide file"
fi
if (( $(free_kib) < 6 * 1024 * 1024 )); then
  long=""
  long_note="skipped: less than 6 GB free in $work"
else
  start=$(date +%s%N)
  long=$(peak_kib "$program" --export long.flac "${long_args[@]}" --minutes 720)
  long_seconds=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
  long_size=$(stat -c %s long.flac)
  long_frames=$(soxi -s long.flac)
  rm -f long.flac
fi

# 190 minutes of Wide float at 48 kHz: 4.38 GB of samples, past RIFF's 4 GiB.
rf64=""
if (( $(free_kib) > 5 * 1024 * 1024 )); then
  "$program" --export big.wav --format float --noise white --speakers wide --minutes 190 >big.txt
  frames=$(ffprobe -v error -show_entries stream=duration_ts -of default=nw=1:nk=1 big.wav)
  rf64="magic $(head -c 4 big.wav), soxi $(soxi -s big.wav 2>/dev/null) samples, ffprobe $frames frames,"
  rf64+=" wanted $((190 * 60 * 48000)); $(cat big.txt)"
  rm -f big.wav
fi

python3 - "$rounds" "$idle" "$short" "${long:-}" "$long_note" "${long_seconds:-}" "${long_size:-}" \
  "${long_frames:-}" "$sizes" "$rf64" <<'EOF'
import statistics, sys
rounds, idle, short, long, note, long_s, long_size, long_frames, sizes, rf64 = sys.argv[1:]
def figures(name):
    with open(name) as f:
        return [float(v) for v in f.read().split()]
def show(values):
    return "%.2f s (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))
print("\nten minutes of Wide brown noise at 48 kHz, median of %s runs, alternating (min-max):" % rounds)
for kind, label in (("flac", "24-bit FLAC"), ("float", "32-bit float WAV")):
    ours, sox = figures("ours-%s.txt" % kind), figures("sox-%s.txt" % kind)
    print("  %-17s ours %s, SoX %s: %.2f of SoX's time" % (
        label, show(ours), show(sox), statistics.median(ours) / statistics.median(sox)))
print("  sizes: " + sizes)
print("\npeak resident size (VmHWM):")
print("  idle program (--version): %.1f MB" % (int(idle) / 1024))
print("  a 6-second export:        %.1f MB" % (int(short) / 1024))
if long:
    print("  a 12-hour export (%s): %.1f MB, %+.1f MB over the idle program; %s s, %.2f GB, %s frames" % (
        note, int(long) / 1024, (int(long) - int(idle)) / 1024, long_s, int(long_size) / 1e9, long_frames))
else:
    print("  a 12-hour export: " + note)
print("\nWAV past 4 GiB: " + (rf64 if rf64 else "skipped: less than 5 GB free"))
EOF
