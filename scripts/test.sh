#!/usr/bin/env bash
# Builds pinknoise with its tests and runs every test: under a private
# virtual X server, with a private real-time sound server.
# Extra arguments go to ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" build test
build_dir=${BUILD_DIR:-$top/build}
BUILD_DIR=$build_dir "$top/scripts/build.sh" -- -DPINKNOISE_TESTS=ON -DPINKNOISE_BENCH=ON ${CMAKE_OPTIONS:-}

# Each test has the session bus it means to have. Those that want one start
# a private bus and name it themselves (the window's tests, the media
# controls'); the rest have none: not the user's own, whose names and
# services they would meet, nor one that GLib would start for any program
# with a display where dbus-x11 is installed, with a thread of GDBus's own
# in every process.
export DBUS_SESSION_BUS_ADDRESS=disabled:

eval "$("$top/scripts/sound-server.sh" start)"
trap '"$top/scripts/sound-server.sh" stop' EXIT
export PINKNOISE_REQUIRE_SOUND_SERVER=1

cd "$build_dir"
# -noreset: the test programs come and go, and a server that resets as the
# last one leaves can refuse the next one's connection.
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" \
  ctest --output-on-failure -j "$(nproc)" "$@"
