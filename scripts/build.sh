#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), passing on extra cmake options.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
