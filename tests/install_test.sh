#!/usr/bin/env bash
# Installs into a temporary prefix and checks what a desktop user gets.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in bin/pinknoise bin/pinknoise-launch share/applications/pinknoise.desktop \
            share/icons/hicolor/scalable/apps/pinknoise.svg; do
  [[ -e "$prefix/$file" ]] || { echo "missing after install: $file"; exit 1; }
done
[[ -x "$prefix/bin/pinknoise" && -x "$prefix/bin/pinknoise-launch" ]] || { echo "not executable"; exit 1; }
desktop-file-validate "$prefix/share/applications/pinknoise.desktop"
grep -qx 'Name=Pink Noise Generator' "$prefix/share/applications/pinknoise.desktop"
grep -q '^Categories=.*Audio;' "$prefix/share/applications/pinknoise.desktop"
# The launcher starts the program in a writable folder of the user's own.
home="$prefix/home"
mkdir -p "$home"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" PATH="$prefix/bin:$PATH" \
      pinknoise-launch 2>/dev/null || true)
[[ -d "$home/Music/Pink Noise" ]] || { echo "the launcher made no working folder"; exit 1; }
[[ "$out" == *"Cannot open display"* ]] || { echo "the launcher did not start pinknoise: $out"; exit 1; }
echo "install ok"
