#!/usr/bin/env bash
# The stream callback's cost on the file, at full range and in each band,
# this revision beside an earlier one in one run: bench/callback_cost.cpp is
# built in Release against both trees and the two run in turns; each case's
# median ns per frame over the rounds is printed for both.
#   scripts/callback_figures.sh [EARLIER [LATER]]   (default: main and HEAD)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
earlier=${1:-main}
later=${2:-HEAD}
rounds=${ROUNDS:-7}
jobs=${JOBS:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_tree() {  # revision, name
  local src="$work/$2/src" bin="$work/$2/build"
  mkdir -p "$src"
  git -C "$top" archive "$1" | tar -x -C "$src"
  cp "$top/bench/callback_cost.cpp" "$src/bench/callback_cost_figure.cpp"
  cat >> "$src/bench/CMakeLists.txt" <<'CMAKE'
if(benchmark_FOUND)
  add_executable(callback_cost_figure callback_cost_figure.cpp)
  if(TARGET playback_internal)
    target_link_libraries(callback_cost_figure PRIVATE playback_internal benchmark::benchmark)
  else()
    target_link_libraries(callback_cost_figure PRIVATE playback benchmark::benchmark)
  endif()
endif()
CMAKE
  cmake -S "$src" -B "$bin" -DCMAKE_BUILD_TYPE=Release -DPINKNOISE_BENCH=ON >"$work/$2.log" 2>&1
  cmake --build "$bin" --target callback_cost_figure -j "$jobs" >>"$work/$2.log" 2>&1 || {
    cat "$work/$2.log" >&2
    exit 1
  }
  echo "$bin/bench/callback_cost_figure"
}

before=$(build_tree "$earlier" before)
after=$(build_tree "$later" after)
for round in $(seq "$rounds"); do
  "$before" --benchmark_format=json --benchmark_min_time=0.3 >"$work/before.$round.json" 2>/dev/null
  "$after" --benchmark_format=json --benchmark_min_time=0.3 >"$work/after.$round.json" 2>/dev/null
done
python3 - "$work" "$earlier" "$later" <<'PY'
import glob, json, os, statistics, sys
work, earlier, later = sys.argv[1:4]
rows = {}
for path in sorted(glob.glob(os.path.join(work, "*.json"))):
    side = os.path.basename(path).split(".")[0]
    for b in json.load(open(path))["benchmarks"]:
        rows.setdefault((b["name"], b.get("label", "")), {}).setdefault(side, []).append(b["ns_per_frame"] * 1e9)
print("before: %s, after: %s; medians of %d rounds each, ns per frame" % (earlier, later, len(glob.glob(os.path.join(work, "before.*.json")))))
print("%-44s %-28s %10s %10s %7s" % ("case", "", "before", "after", "ratio"))
for (name, label), sides in rows.items():
    b = statistics.median(sides["before"]) if "before" in sides else float("nan")
    a = statistics.median(sides["after"]) if "after" in sides else float("nan")
    print("%-44s %-28s %10.2f %10.2f %7.2f" % (name, label, b, a, a / b))
PY
