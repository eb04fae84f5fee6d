#!/usr/bin/env bash
# Peak and final resident size of eight hours of repeated playback (Repeat
# on, an 8-hour timer) against one pass of the 100 s file, each in a process
# of its own on ALSA's null device, alternating ROUNDS times (3 by default);
# medians, min-max.
# Usage: measure-long-session.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
"$top/scripts/install-deps.sh" build
"$top/scripts/build.sh" long_session >/dev/null
bench=${BUILD_DIR:-$top/build}/bench/long_session
work=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-long-session-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bench" make
: >one.txt
: >long.txt
for round in $(seq "$rounds"); do
  for mode in one long; do
    line=$("$bench" "$mode")
    echo "round $round, $line"
    echo "$line" >>"$mode.txt"
  done
done
# "... VmHWM N kB (...), VmRSS M kB": the field after each name.
python3 - "$rounds" <<'EOF'
import re, statistics, sys
figures = {}
for mode in ("one", "long"):
    with open(mode + ".txt") as f:
        lines = f.read().splitlines()
    figures[mode] = {field: [int(re.search(field + r" (\d+) kB", line).group(1)) / 1024 for line in lines]
                     for field in ("VmHWM", "VmRSS")}
def show(values):
    return "%.1f MB (%.1f-%.1f)" % (statistics.median(values), min(values), max(values))
print("median of %s runs each, alternating" % sys.argv[1])
for field in ("VmHWM", "VmRSS"):
    one, long = figures["one"][field], figures["long"][field]
    print("%s: one pass %s; eight hours %s; eight hours - one pass %+.2f MB" % (
        field, show(one), show(long), statistics.median(long) - statistics.median(one)))
EOF
