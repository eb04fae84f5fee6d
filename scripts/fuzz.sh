#!/usr/bin/env bash
# Fuzzes the noise file's open, check and decode path with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, from a freshly built seed
# corpus, for SECONDS (default 90). Crashing inputs land in
# build-fuzz/findings/; any finding makes the script fail.
# Usage: fuzz.sh [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-90}
"$top/scripts/install-deps.sh" build fuzz
build_dir=${FUZZ_BUILD_DIR:-$top/build-fuzz}
CC=clang CXX=clang++ BUILD_DIR=$build_dir "$top/scripts/build.sh" fuzz_noise_file -- \
  -DPINKNOISE_FUZZ=ON -DPINKNOISE_TESTS=OFF -DPINKNOISE_BENCH=OFF \
  -DPINKNOISE_SANITIZE=address,undefined,fuzzer-no-link

rm -rf "$build_dir/seeds" "$build_dir/corpus" "$build_dir/findings"
mkdir -p "$build_dir/findings"
python3 "$top/scripts/make-fuzz-corpus.py" "$build_dir/seeds"
mkdir -p "$build_dir/corpus"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# libsndfile keeps nothing between files, so leaks would be real.
export ASAN_OPTIONS=detect_leaks=1
# libsndfile's MPEG decoder warns on standard error about most mutated
# inputs; those lines would bury the fuzzer's own.
"$build_dir/tests/fuzz/fuzz_noise_file" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$build_dir/findings/" "$build_dir/corpus" "$build_dir/seeds" 2>&1 |
  grep -v '^\[src/libmpg123/'
echo "fuzz_noise_file: no findings in $seconds s"
