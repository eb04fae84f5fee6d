#!/usr/bin/env bash
# Installs into temporary prefixes and checks what a desktop user gets: the
# files, named by the application's id, and nothing else (no test programs);
# a catalogue for every language of po/LINGUAS, and the entry and the
# metainfo in each of them; a desktop entry that names the program by its
# full path, however hostile the prefix's characters, and that gio launch
# starts.
# Usage: install_test.sh BUILD_DIR APP_ID
set -euo pipefail
build_dir=$1
id=$2

# The launches want a display; run under a private one when there is none.
if [[ -z ${DISPLAY:-} ]]; then
  exec timeout 120 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-install-XXXXXX")
bus_pid=
launched_pid=
cleanup() {
  [[ -n $launched_pid ]] && kill -9 "$launched_pid" 2>/dev/null
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"
# shellcheck source=translated_data.sh
source "$(dirname "${BASH_SOURCE[0]}")/translated_data.sh"
mapfile -t languages < <(linguas "$(dirname "${BASH_SOURCE[0]}")/../po/LINGUAS")

# The Exec line as a launcher reads it, decoded here independently of the
# code that wrote it: the string value's escapes, then the arguments, quoted
# ones with their four backslash escapes, and %% for a literal %. Prints the
# arguments, each ended by a NUL; fails on anything it does not expect.
exec_argv() {
  python3 - "$1" <<'PY'
import sys

def exec_value(path):
    group = None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("["):
            group = line
        elif group == "[Desktop Entry]" and line.startswith("Exec="):
            return line[len("Exec="):]
    sys.exit("no Exec line")

def unescape_string(value):
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\":
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}[value[i + 1]])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)

RESERVED = set(" \t\n\"'\\><~|&;$*?#()`")

def split_arguments(line):
    args, current, quoted, i = [], None, False, 0
    while i < len(line):
        c = line[i]
        if c == "%":
            if line[i + 1] != "%":
                sys.exit("field code %%%s where none is expected" % line[i + 1])
            current = (current or "") + "%"
            i += 2
        elif quoted:
            if c == "\\":
                if line[i + 1] not in "\"`$\\":
                    sys.exit("stray backslash before %r in a quoted argument" % line[i + 1])
                current += line[i + 1]
                i += 2
            elif c == '"':
                quoted = False
                i += 1
            else:
                current += c
                i += 1
        elif c == " ":
            if current is not None:
                args.append(current)
            current = None
            i += 1
        elif c == '"':
            if current is not None:
                sys.exit("a quote inside an argument")
            current, quoted = "", True
            i += 1
        elif c in RESERVED:
            sys.exit("reserved character %r outside quotes" % c)
        else:
            current = (current or "") + c
            i += 1
    if quoted:
        sys.exit("unterminated quote")
    if current is not None:
        args.append(current)
    return args

for arg in split_arguments(unescape_string(exec_value(sys.argv[1]))):
    sys.stdout.write(arg + "\0")
PY
}

# same_words N A1..AN B1..: whether the two lists are equal.
same_words() {
  local n=$1
  shift
  (($# == 2 * n)) || return 1
  local i
  for ((i = 1; i <= n; i++)); do
    [[ ${!i} == "${@:i+n:1}" ]] || return 1
  done
}


# A private session bus, so that the launched programs meet no other copy
# of the program (a unique application would hand its start over to it).
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" 2>/dev/null &
bus_pid=$!
wait_until 10 "the private session bus did not start" test -s "$work/bus"
bus=$(head -n 1 "$work/bus")

# The pid of the program running from $1, if any.
find_program() {
  local exe
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    if [[ $exe == "$1" ]]; then
      echo "${proc#/proc/}"
      return 0
    fi
  done
  return 1
}
cwd_is() { [[ $(readlink "/proc/$1/cwd" 2>/dev/null) == "$2" ]]; }

# Starts the entry with gio launch, as a desktop does, with a PATH that does
# not hold the prefix and a home of its own; checks that the program runs
# with exactly the arguments the entry names, in the folder --desktop picks.
launch_and_check() {
  local prefix=$1 entry=$2
  local home="$work/home-$RANDOM"
  mkdir -p "$home"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" PATH=/usr/bin:/bin DBUS_SESSION_BUS_ADDRESS="$bus" NO_AT_BRIDGE=1 \
    timeout 20 gio launch "$entry" >/dev/null 2>&1 || fail "gio launch refused the entry installed under $prefix"
  local program="$prefix/bin/pinknoise"
  wait_until 20 "the program under $prefix did not start" find_program "$program" >/dev/null
  launched_pid=$(find_program "$program")
  local argv=()
  mapfile -d '' argv <"/proc/$launched_pid/cmdline"
  same_words "${#argv[@]}" "${argv[@]}" "$program" --desktop ||
    fail "the launched program's arguments are $(printf '[%s] ' "${argv[@]}")"
  wait_until 20 "the program did not work in its music folder" cwd_is "$launched_pid" "$home/Music/Pink Noise"
  kill -9 "$launched_pid"
  wait_until 10 "the launched program did not end" ended "$launched_pid"
  launched_pid=
}

# Every file an install puts down must be one of these: the program, the
# desktop's files, the manual page and translations; no test programs.
expected_files() {
  local prefix=$1
  printf '%s\n' "$prefix/bin/pinknoise" \
    "$prefix/share/applications/$id.desktop" \
    "$prefix/share/icons/hicolor/scalable/apps/$id.svg" \
    "$prefix/share/metainfo/$id.metainfo.xml" \
    "$prefix/share/man/man1/pinknoise.1.gz" \
    "$prefix/share/glib-2.0/schemas/$id.gschema.xml" \
    "$prefix/share/glib-2.0/schemas/gschemas.compiled"
  local lang
  for lang in "${languages[@]}"; do
    echo "$prefix/share/locale/$lang/LC_MESSAGES/pinknoise.mo"
  done
}

check_install() {
  local prefix=$1
  if [[ $prefix == *\\* ]]; then
    # CMake makes a missing folder after turning each backslash in its path
    # into a slash; into folders that exist it installs as it should.
    mkdir -p "$prefix"/{bin,share/applications,share/icons/hicolor/scalable/apps,share/metainfo,share/man/man1,share/glib-2.0/schemas}
    local lang
    for lang in "${languages[@]}"; do
      mkdir -p "$prefix/share/locale/$lang/LC_MESSAGES"
    done
  fi
  cmake --install "$build_dir" --prefix "$prefix" >/dev/null || fail "cmake --install into $prefix"
  while IFS= read -r -d '' file; do
    grep -qxF -- "$file" <(expected_files "$prefix") || fail "unexpected file installed: $file"
  done < <(find "$prefix" \( -type f -o -type l \) -print0)
  while IFS= read -r file; do
    [[ -f $file ]] || fail "missing after install: $file"
  done < <(expected_files "$prefix")
  [[ -x "$prefix/bin/pinknoise" ]] || fail "not executable"

  local entry="$prefix/share/applications/$id.desktop"
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry under $prefix"
  # The program by its path and --desktop; where the path holds a %, through
  # a shell (GLib looks for the program before it reads %% as %).
  local argv=() expected=("$prefix/bin/pinknoise" --desktop)
  if [[ $prefix == *%* ]]; then
    expected=(/bin/sh -c 'exec "$0" "$@"' "${expected[@]}")
  fi
  mapfile -d '' argv < <(exec_argv "$entry")
  same_words "${#argv[@]}" "${argv[@]}" "${expected[@]}" || {
    grep '^Exec=' "$entry" >&2
    fail "under $prefix the Exec line gives $(printf '[%s] ' "${argv[@]}")"
  }
  launch_and_check "$prefix" "$entry"
}

# An ordinary prefix: the entry's other keys, the metainfo and the manual page.
prefix="$work/plain"
check_install "$prefix"
entry="$prefix/share/applications/$id.desktop"
grep -qx 'Name=Pink Noise Generator' "$entry" || fail "the entry's name"
grep -qx 'Categories=AudioVideo;Audio;' "$entry" || fail "the entry's categories"
grep -qx "Icon=$id" "$entry" || fail "the entry's icon"
# The program by its full path, so that the entry starts whatever the
# desktop's PATH, and in a folder of its own.
grep -qx "Exec=\"$prefix/bin/pinknoise\" --desktop" "$entry" || { echo "unexpected Exec line:"; grep '^Exec=' "$entry"; exit 1; }
! grep -q '^DBusActivatable=' "$entry" || fail "the program is not D-Bus activatable"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; fail "the metainfo"; }
check_translated_data "$entry" "$metainfo" "${languages[@]}"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo's launchable"
# The installed program finds its settings' schema under its prefix: the
# kept noise is --export's default.
config="$work/plain-config"
mkdir -p "$config/glib-2.0/settings"
printf "[net/pinknoisegen/PinkNoise]\nnoise='brown'\n" >"$config/glib-2.0/settings/keyfile"
exported=$(cd "$work" && env -u GSETTINGS_SCHEMA_DIR GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$config" \
           timeout 20 "$prefix/bin/pinknoise" --export "$work/kept.flac" --minutes 0.01) ||
  fail "the installed program's --export"
[[ $exported == *"noise brown"* ]] || fail "the installed program did not read its settings: $exported"
man_page="$prefix/share/man/man1/pinknoise.1.gz"
gzip -t "$man_page" || fail "the manual page is not gzip data"
# The manual page's version is the one the metainfo releases.
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p;T;q' "$metainfo")
page=$(zcat "$man_page")
title=$(sed -n '/^\.TH /{p;q}' <<<"$page")
[[ $title == ".TH PINKNOISE 1 "*"\"pinknoise $release\""* ]] || fail "the manual page's title names another version than $release: $title"
# Clean for the formatter and for man, as lintian reads it.
warnings=$(zcat "$man_page" | groff -ww -z -man 2>&1)
[[ -z $warnings ]] || fail "groff warns about the manual page: $warnings"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man warns about the manual page: $warnings"
# Every option the program lists is in the page.
rendered=$(MANWIDTH=200 man -l "$man_page" 2>/dev/null)
while IFS= read -r option; do
  grep -qF -- "$option" <<<"$rendered" || fail "the manual page does not name $option"
done < <(env -u DISPLAY "$prefix/bin/pinknoise" --help | sed -n 's/^  \(-[a-z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p')

# Prefixes whose characters the Exec line must quote or escape: a space,
# a field code's %, the shell's $ and `, the quote, the backslash, and the
# characters reserved outside quotes.
hostile=(
  "with space"
  "100% %f %u done"
  'dollar $HOME ${PATH}'
  'quote " in it'
  'back\slash \\ two'
  'tick `id` here'
  "single ' & | < > * ? # ( ) ~ ="
  'all: % $ " \ ` '"'"' end\'
)
for name in "${hostile[@]}"; do
  check_install "$work/$name/usr"
done
echo "install ok (${#hostile[@]} hostile prefixes)"
