#!/usr/bin/env bash
# The silence when the noise changes while it plays (another colour, Wide,
# a band), and whether the change clicks, measured in the monitor of a
# private real-time sound server. Usage: measure-choice-gap.sh [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" build test
"$top/scripts/build.sh" choice_gap
eval "$("$top/scripts/sound-server.sh" start)"
trap '"$top/scripts/sound-server.sh" stop' EXIT
"${BUILD_DIR:-$top/build}/bench/choice_gap" "${1:-3}" 2> >(grep "^choice_gap" >&2)
