#!/usr/bin/env bash
# Starts a private PipeWire server as a desktop runs it: pipewire, then
# WirePlumber, then pipewire-pulse, in a runtime folder of their own, with
# a session bus of their own (WirePlumber leaves without one) and a null
# sink for PulseAudio clients. The graph runs at 44.1 kHz, so that a stream
# at that rate reaches the sink without being resampled; the sink holds
# one channel of 32-bit floats, so nothing is converted on the way either.
# Its period is held at the program's buffer (512 frames): left to follow
# the streams as they come and go, about one run in ten heard a few
# milliseconds of silence early in the stream, which reads as a gap.
# With PINKNOISE_PIPEWIRE_RATE=48000 (or another rate) the graph and a
# two-channel sink run at that rate and the period is left to PipeWire, as
# on a desktop.
# Prints the environment that reaches it.
# Usage: eval "$(pipewire-server.sh start)"; ...; pipewire-server.sh stop
# (stop takes the folder from PINKNOISE_PIPEWIRE_RUNTIME, or as its argument).
# pipewire-alsa is never wanted: it takes over ALSA's default device for
# the whole machine.
set -euo pipefail

stop_in() {
  local runtime=$1 name pid
  [[ -n "$runtime" && -d "$runtime" ]] || return 0
  # In the reverse order of their start.
  for name in pipewire-pulse wireplumber pipewire dbus; do
    [[ -f "$runtime/$name.pid" ]] || continue
    pid=$(cat "$runtime/$name.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.02
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$runtime"
}

case "${1:-}" in
  start)
    for program in pipewire wireplumber pipewire-pulse pactl dbus-daemon; do
      command -v "$program" >/dev/null || { echo "pipewire-server.sh: $program is missing" >&2; exit 1; }
    done
    runtime=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-pipewire-XXXXXX")
    chmod 700 "$runtime"
    trap 'stop_in "$runtime"' ERR
    mkdir -p "$runtime/config/pipewire/pipewire.conf.d"
    rate=${PINKNOISE_PIPEWIRE_RATE:-}
    sink_spec="rate=44100 channels=1"
    if [[ -n "$rate" ]]; then
      sink_spec="rate=$rate channels=2"
      printf 'context.properties = {\n    default.clock.rate = %s\n    default.clock.allowed-rates = [ %s ]\n}\n' \
        "$rate" "$rate" >"$runtime/config/pipewire/pipewire.conf.d/rate.conf"
    else
      cat >"$runtime/config/pipewire/pipewire.conf.d/44100.conf" <<'CONF'
context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
    default.clock.quantum = 512
    default.clock.min-quantum = 512
    default.clock.max-quantum = 512
}
CONF
    fi
    XDG_RUNTIME_DIR=$runtime dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
      3>"$runtime/bus" 4>"$runtime/dbus.pid"
    server_env=(env -u PULSE_SERVER -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR XDG_RUNTIME_DIR="$runtime"
                XDG_CONFIG_HOME="$runtime/config" DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$runtime/bus")"
                DISPLAY= WAYLAND_DISPLAY=)
    for name in pipewire wireplumber pipewire-pulse; do
      "${server_env[@]}" setsid "$name" </dev/null >"$runtime/$name.log" 2>&1 &
      echo $! >"$runtime/$name.pid"
      if [[ $name == pipewire ]]; then
        for _ in $(seq 100); do
          [[ -S "$runtime/pipewire-0" ]] && break
          sleep 0.05
        done
      fi
    done
    pulse=("${server_env[@]}" PULSE_SERVER="unix:$runtime/pulse/native")
    for _ in $(seq 100); do
      if "${pulse[@]}" pactl info >/dev/null 2>&1; then
        "${pulse[@]}" pactl load-module module-null-sink sink_name=nul format=float32le $sink_spec \
          >/dev/null
        for _ in $(seq 100); do
          if [[ $("${pulse[@]}" pactl get-default-sink 2>/dev/null) == nul ]]; then
            echo "export XDG_RUNTIME_DIR=$runtime PULSE_SERVER=unix:$runtime/pulse/native" \
                 "PINKNOISE_PIPEWIRE_RUNTIME=$runtime"
            exit 0
          fi
          sleep 0.05
        done
        break
      fi
      sleep 0.1
    done
    echo "pipewire-server.sh: PipeWire did not start with its null sink as the default:" >&2
    tail -n 20 "$runtime"/*.log >&2
    stop_in "$runtime"
    exit 1
    ;;
  stop)
    stop_in "${2:-${PINKNOISE_PIPEWIRE_RUNTIME:-}}"
    ;;
  *) echo "usage: pipewire-server.sh start|stop [RUNTIME]" >&2; exit 2 ;;
esac
