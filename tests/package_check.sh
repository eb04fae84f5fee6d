#!/usr/bin/env bash
# CI, as root on a fresh machine: builds the Debian package, has lintian
# judge it, installs it with apt-get, validates what it installed, starts the
# installed program from its desktop entry as a desktop does, closes it,
# removes the package and checks that it is gone. Every wait is bounded.
# Builds under a strict umask, so that the package's modes are shown not to
# come from it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
id=net.pinknoisegen.PinkNoise
entry=/usr/share/applications/$id.desktop
metainfo=/usr/share/metainfo/$id.metainfo.xml
schema=/usr/share/glib-2.0/schemas/$id.gschema.xml

fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"
# shellcheck source=translated_data.sh
source "$(dirname "${BASH_SOURCE[0]}")/translated_data.sh"
mapfile -t languages < <(linguas "$top/po/LINGUAS")
[[ $(id -u) -eq 0 ]] || fail "run as root: it installs and removes the package"
# The package is the machine's, not this checkout's: a second CI run on the
# same machine waits here for this one's check to end, rather than finding
# its package installed or having it removed under it.
exec 9>>/run/lock/pinknoise-package-check.lock
echo "--- waiting for any other package check on this machine"
flock -w 1800 9 || fail "another package check held the machine for half an hour"
installed_now() { [[ $(dpkg-query -W -f='${Status}' pinknoise 2>/dev/null) == *" ok installed" ]]; }
if installed_now; then
  fail "pinknoise is installed already; this check would remove it"
fi

export DEBIAN_FRONTEND=noninteractive
"$top/scripts/install-deps.sh" package package-check

work=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-package-XXXXXX")
chmod 0755 "$work" # apt's download user reads the package from here
xvfb_pid=
bus_pid=
program_pid=
installed=
cleanup() {
  local status=$?
  [[ -n $program_pid ]] && kill -9 "$program_pid" 2>/dev/null
  # A program the desktop entry started whose window never showed: known by
  # the private home it works in.
  local proc
  for proc in /proc/[0-9]*; do
    [[ $(readlink "$proc/cwd" 2>/dev/null) == "$work"/* ]] && kill -9 "${proc#/proc/}" 2>/dev/null
  done
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  if [[ -n $installed ]] && installed_now; then
    echo "removing the package left installed" >&2
    timeout 300 apt-get remove -y -q pinknoise >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP


echo "--- building the package"
deb=$(umask 077 && timeout 1800 "$top/scripts/package.sh" "$work/dist")
[[ $deb == "$work/dist/"pinknoise_*.deb && -f $deb ]] || fail "package.sh printed '$deb'"
debs=("$work/dist"/*)
[[ ${#debs[@]} -eq 1 ]] || fail "package.sh left ${#debs[@]} files in its folder: ${debs[*]}"
echo "$deb"

echo "--- its contents: root's, Debian's modes, nothing but the program and its data"
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[[ $(basename "$deb") == "pinknoise_${version}_${arch}.deb" ]] || fail "the file name $(basename "$deb") for $version on $arch"
[[ $(dpkg-deb -f "$deb" Package) == pinknoise ]] || fail "the package's name"
[[ $(dpkg-deb -f "$deb" Section) == sound && $(dpkg-deb -f "$deb" Priority) == optional ]] || fail "section or priority"
[[ $(dpkg-deb -f "$deb" Depends) == *libgtk-3-0* ]] || fail "Depends does not come from the program's libraries"
# PortAudio and libsndfile are loaded on first use, so no link names them.
for loaded in libportaudio2 libsndfile1; do
  [[ $(dpkg-deb -f "$deb" Depends) == *"$loaded"* ]] || fail "Depends lacks $loaded, which the program loads when it plays"
done
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
needed=$(readelf -d "$work/unpacked/usr/bin/pinknoise" | grep NEEDED)
for lib in libportaudio libsndfile libasound libjack libpulse; do
  [[ $needed != *"$lib"* ]] || fail "the program links $lib, which its start would then load"
done
# tar's verbose listing: mode, owner/group, size, date, time, name.
dpkg-deb --fsys-tarfile "$deb" | tar -tvf - >"$work/contents"
while read -r mode owner _ _ _ name; do
  name=${name#./}
  [[ $owner == root/root ]] || fail "$name belongs to $owner"
  case $mode in
    d*) [[ $mode == drwxr-xr-x ]] || fail "folder $name has mode $mode" ;;
    *) if [[ $name == usr/bin/* ]]; then want=-rwxr-xr-x; else want=-rw-r--r--; fi
       [[ $mode == "$want" ]] || fail "$name has mode $mode" ;;
  esac
  [[ $mode == d* ]] && continue
  case $name in
    usr/bin/pinknoise | "usr/share/applications/$id.desktop" | "usr/share/icons/hicolor/scalable/apps/$id.svg" | \
      "usr/share/metainfo/$id.metainfo.xml" | usr/share/man/man1/pinknoise.1.gz | "usr/share/glib-2.0/schemas/$id.gschema.xml" | \
      usr/share/doc/pinknoise/copyright | usr/share/doc/pinknoise/changelog.Debian.gz | \
      usr/share/locale/*/LC_MESSAGES/pinknoise.mo) ;;
    *) fail "the package holds $name" ;;
  esac
done <"$work/contents"
for name in usr/bin/pinknoise "usr/share/applications/$id.desktop" "usr/share/icons/hicolor/scalable/apps/$id.svg" \
            "usr/share/metainfo/$id.metainfo.xml" usr/share/man/man1/pinknoise.1.gz "usr/share/glib-2.0/schemas/$id.gschema.xml" \
            usr/share/doc/pinknoise/copyright usr/share/doc/pinknoise/changelog.Debian.gz; do
  grep -q " \./$name\$" "$work/contents" || fail "the package lacks $name"
done
for lang in "${languages[@]}"; do
  grep -q " \./usr/share/locale/$lang/LC_MESSAGES/pinknoise\.mo\$" "$work/contents" ||
    fail "the package lacks the $lang catalogue"
done
[[ $(grep -c '/LC_MESSAGES/pinknoise\.mo$' "$work/contents") -eq ${#languages[@]} ]] ||
  fail "the package holds catalogues of other languages than po/LINGUAS names"

echo "--- lintian"
timeout 600 lintian --allow-root --fail-on error --display-info "$deb"

echo "--- apt-get install"
installed=yes
timeout 600 apt-get install -o DPkg::Lock::Timeout=300 -y -q "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
[[ -x /usr/bin/pinknoise ]] || fail "/usr/bin/pinknoise after install"
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
grep -qx 'Exec="/usr/bin/pinknoise" --desktop' "$entry" || fail "the Exec line: $(grep '^Exec=' "$entry")"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
check_translated_data "$entry" "$metainfo" "${languages[@]}"
# Compiled by glib's dpkg trigger: the installed program finds its settings.
[[ $(gsettings list-keys "$id" | sort | tr '\n' ' ') == *"level "*"timer-minutes "* ]] ||
  fail "the installed schema is not compiled: $(gsettings list-keys "$id" 2>&1)"
if grep -rqs '^path-exclude[= ]*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d; then
  echo "this system's dpkg leaves manual pages out; the package holds it (see above)"
elif command -v man >/dev/null; then
  [[ $(man -w pinknoise) == /usr/share/man/man1/pinknoise.1.gz ]] || fail "man -w pinknoise"
else
  [[ -f /usr/share/man/man1/pinknoise.1.gz ]] || fail "the manual page after install"
fi

echo "--- starting it from its desktop entry"
home=$work/home
runtime=$work/runtime
mkdir -p "$home" "$runtime"
chmod 0700 "$runtime"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until 20 "Xvfb did not start" test -s "$work/display"
display=:$(head -n 1 "$work/display")
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" 2>"$work/bus.log" &
bus_pid=$!
wait_until 20 "the session bus did not start" test -s "$work/bus"
bus=$(head -n 1 "$work/bus")

# A desktop's environment, with a home of its own: the entry's --desktop
# makes "Pink Noise" in its music folder.
desktop_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" DISPLAY="$display"
             DBUS_SESSION_BUS_ADDRESS="$bus" XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 NO_AT_BRIDGE=1)
"${desktop_env[@]}" timeout 30 gio launch "$entry" || fail "gio launch $entry"
window=$("${desktop_env[@]}" timeout 30 xdotool search --sync --limit 1 --name '^Pink Noise Generator$') ||
  fail "no window titled Pink Noise Generator within 30 s"
program_pid=$("${desktop_env[@]}" xdotool getwindowpid "$window")
[[ $(readlink "/proc/$program_pid/exe") == /usr/bin/pinknoise ]] || fail "the window is not the installed program's"
[[ $(readlink "/proc/$program_pid/cwd") == "$home/Music/Pink Noise" ]] ||
  fail "it works in $(readlink "/proc/$program_pid/cwd"), not in the music folder"
echo "window $window, process $program_pid, in $home/Music/Pink Noise"

"${desktop_env[@]}" timeout 10 xdotool windowfocus --sync "$window" || fail "could not focus the window"
"${desktop_env[@]}" timeout 10 xdotool key ctrl+q || fail "could not type Ctrl+Q"
wait_until 15 "Ctrl+Q did not end the program" ended "$program_pid"
program_pid=
# The settings' store: GSettings, with no settings file of the old kind.
[[ ! -e $home/.config/pinknoise/settings.ini ]] || fail "the installed program wrote settings.ini"

echo "--- apt-get remove"
timeout 300 apt-get remove -o DPkg::Lock::Timeout=120 -y -q pinknoise >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove"; }
installed=
for path in /usr/bin/pinknoise "$entry" "$metainfo" /usr/share/man/man1/pinknoise.1.gz \
            "/usr/share/icons/hicolor/scalable/apps/$id.svg" "$schema"; do
  [[ ! -e $path ]] || fail "$path is still there after removal"
done
# glib's trigger compiled the schemas again without it.
! gsettings list-schemas | grep -qxF "$id" || fail "the schema is still compiled after removal"
echo "package ok: $(basename "$deb")"
