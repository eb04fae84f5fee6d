#!/usr/bin/env bash
# Installs into a temporary prefix and checks what a desktop user gets.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in bin/pinknoise share/applications/pinknoise.desktop share/icons/hicolor/scalable/apps/pinknoise.svg; do
  [[ -e "$prefix/$file" ]] || { echo "missing after install: $file"; exit 1; }
done
[[ -x "$prefix/bin/pinknoise" ]] || { echo "not executable"; exit 1; }
entry="$prefix/share/applications/pinknoise.desktop"
desktop-file-validate "$entry"
grep -qx 'Name=Pink Noise Generator' "$entry"
grep -q '^Categories=.*Audio;' "$entry"
# The program by its full path, so that the entry starts whatever the
# desktop's PATH, and in a folder of its own.
grep -qx "Exec=\"$prefix/bin/pinknoise\" --desktop" "$entry" || { echo "unexpected Exec line:"; grep '^Exec=' "$entry"; exit 1; }
echo "install ok"
