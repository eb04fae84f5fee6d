#!/usr/bin/env bash
# Installs whichever of the named Debian packages are missing (through sudo
# when not root). Usage: install-deps.sh build|test|demo|fuzz|plot|package|package-check ...
set -euo pipefail

# appstream: gettext's rules for translating the metainfo come with it.
build_packages=(cmake make g++ pkg-config libgtk-3-dev libsndfile1-dev portaudio19-dev libasound2-dev
                libjack-jackd2-dev libpulse-dev libx11-dev libgtest-dev libbenchmark-dev gettext
                appstream)
test_packages=(xvfb xauth pulseaudio pulseaudio-utils libasound2-plugins alsa-utils sox ffmpeg
               desktop-file-utils appstream dbus at-spi2-core python3 python3-pyatspi xdotool libglib2.0-bin
               libnss-wrapper libxtst6 bindfs fuse3 playerctl python3-gi gir1.2-gtk-3.0 locales
               pipewire pipewire-bin wireplumber pipewire-pulse weston)
# Never pipewire-alsa: it takes over ALSA's default device for the whole
# machine, where the tests want to pick their own.
fuzz_packages=(clang libclang-rt-14-dev python3 sox)
plot_packages=(python3 python3-numpy python3-scipy python3-matplotlib)
demo_packages=(xvfb xauth xdotool imagemagick alsa-utils)
# The Debian package: CPack's generator wants dpkg-shlibdeps (dpkg-dev) and
# file; the rest check what it made.
package_packages=(cmake dpkg-dev file lintian appstream desktop-file-utils)
# Installing the package and starting it from its desktop entry.
package_check_packages=(xvfb xdotool libglib2.0-bin dbus man-db python3)

wanted=()
for set in "$@"; do
  case "$set" in
    build) wanted+=("${build_packages[@]}") ;;
    test) wanted+=("${test_packages[@]}") ;;
    demo) wanted+=("${demo_packages[@]}") ;;
    fuzz) wanted+=("${fuzz_packages[@]}") ;;
    plot) wanted+=("${plot_packages[@]}") ;;
    package) wanted+=("${package_packages[@]}") ;;
    package-check) wanted+=("${package_check_packages[@]}") ;;
    *) echo "install-deps.sh: unknown set '$set'" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Another install on the machine (a second CI run's) is waited for.
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
