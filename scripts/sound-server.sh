#!/usr/bin/env bash
# Starts a private PulseAudio server with a real-time null sink, in its own
# runtime folder, and prints the environment that reaches it.
# Usage: eval "$(sound-server.sh start)"; ...; sound-server.sh stop
# With PINKNOISE_PULSE_LOG_LEVEL=debug the server's log (pulseaudio.log in
# the runtime folder) also names each stream that ran dry.
# PINKNOISE_SINK_RATE sets the null sink's rate (44100 unless set), e.g.
# 48000 as most desktops' devices run. With PINKNOISE_PULSE_DESKTOP=1 the
# server loads the modules a desktop's default.pa does (all but the
# hardware's), module-suspend-on-idle among them, and runs in real time.
set -euo pipefail
case "${1:-}" in
  start)
    runtime=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-pulse-XXXXXX")
    chmod 700 "$runtime"
    logging=()
    [[ -n "${PINKNOISE_PULSE_LOG_LEVEL:-}" ]] && logging=(--log-target=stderr "--log-level=$PINKNOISE_PULSE_LOG_LEVEL")
    sink="module-null-sink sink_name=nul rate=${PINKNOISE_SINK_RATE:-44100}"
    modules=(-L "$sink" -L module-native-protocol-unix)
    home=$HOME
    if [[ -n "${PINKNOISE_PULSE_DESKTOP:-}" ]]; then
      {
        for m in device-restore stream-restore card-restore augment-properties switch-on-port-available; do
          echo "load-module module-$m"
        done
        echo "load-module $sink"
        for m in native-protocol-unix default-device-restore always-sink intended-roles suspend-on-idle \
                 position-event-sounds role-cork filter-heuristics filter-apply; do
          echo "load-module module-$m"
        done
        echo "set-default-sink nul"
      } >"$runtime/default.pa"
      modules=(-F "$runtime/default.pa" --realtime=yes --high-priority=yes)
      # The restore modules' databases stay in the runtime folder.
      home=$runtime
    fi
    XDG_RUNTIME_DIR=$runtime HOME=$home setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      "${logging[@]}" "${modules[@]}" </dev/null >"$runtime/pulseaudio.log" 2>&1 &
    echo $! >"$runtime/pid"
    for _ in $(seq 100); do
      if XDG_RUNTIME_DIR=$runtime pactl info >/dev/null 2>&1; then
        echo "export XDG_RUNTIME_DIR=$runtime PINKNOISE_SOUND_RUNTIME=$runtime"
        exit 0
      fi
      sleep 0.1
    done
    echo "sound-server.sh: PulseAudio did not start:" >&2
    cat "$runtime/pulseaudio.log" >&2
    exit 1
    ;;
  stop)
    runtime=${PINKNOISE_SOUND_RUNTIME:-}
    [[ -n "$runtime" && -f "$runtime/pid" ]] || exit 0
    kill "$(cat "$runtime/pid")" 2>/dev/null || true
    sleep 0.2
    rm -rf "$runtime"
    ;;
  *) echo "usage: sound-server.sh start|stop" >&2; exit 2 ;;
esac
