#!/usr/bin/env bash
# Builds the Debian package: a Release build of the program alone in
# build-package/ (or $PACKAGE_BUILD_DIR), with Debian's compiler and linker
# hardening flags, packed by CPack. Writes pinknoise_<version>_<arch>.deb
# into DIR (made if needed), replacing an older one there, and prints its
# path; the build's own output goes to standard error.
# Usage: package.sh DIR
set -euo pipefail
if [[ $# -ne 1 ]]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
build_dir=${PACKAGE_BUILD_DIR:-$top/build-package}

"$top/scripts/install-deps.sh" build package >&2

# The flags a Debian build gets from dpkg-buildflags (optimisation is left
# to the Release build type); run from the top so that its
# -ffile-prefix-map names this tree.
cd "$top"
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cppflags=$(flags CPPFLAGS)
cflags="$(flags CFLAGS) $cppflags"
cxxflags="$(flags CXXFLAGS) $cppflags"
ldflags=$(flags LDFLAGS)

jobs=$(nproc)
if (( jobs > 8 )); then jobs=8; fi
{
  cmake -S "$top" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DPINKNOISE_TESTS=OFF -DPINKNOISE_BENCH=OFF -DPINKNOISE_FUZZ=OFF -DPINKNOISE_SANITIZE= \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
  cmake --build "$build_dir" -j "$jobs"
  rm -f "$build_dir"/pinknoise_*.deb
  (cd "$build_dir" && cpack --config CPackConfig.cmake)
} >&2

debs=("$build_dir"/pinknoise_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "package.sh: expected one pinknoise_*.deb in $build_dir, found: ${debs[*]}" >&2
  exit 1
fi
deb=$out/$(basename "${debs[0]}")
# One package in DIR, so that DIR/pinknoise_*.deb names it.
for old in "$out"/pinknoise_*.deb; do
  if [[ -e $old && $old != "$deb" ]]; then
    echo "package.sh: removing the older $old" >&2
    rm -f "$old"
  fi
done
install -m 0644 "${debs[0]}" "$deb"
echo "$deb"
