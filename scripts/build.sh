#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR).
# Usage: build.sh [TARGET...] [-- CMAKE_OPTION...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
targets=()
while [[ $# -gt 0 && "$1" != "--" ]]; do targets+=(--target "$1"); shift; done
[[ "${1:-}" == "--" ]] && shift
cmake -S "$top" -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
