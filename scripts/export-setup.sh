# shellcheck shell=bash
# Sourced by the scripts that time `pinknoise --export` beside SoX, after
# they set `top`: the program built, the tools they need found, and a
# temporary folder of the run's own to work in, with settings of its own.

# shellcheck source=timing.sh disable=SC2154  # top is the sourcing script's
source "$top/scripts/timing.sh"

export_setup() {  # tool... : sets program and work, and enters work
  local tool
  "$top/scripts/install-deps.sh" build test >/dev/null
  "$top/scripts/build.sh" pinknoise >/dev/null
  # shellcheck disable=SC2034  # the sourcing script runs it
  program=${BUILD_DIR:-$top/build}/app/pinknoise
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is missing" >&2; exit 1; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/pinknoise-$(basename "$0" .sh)-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work" || exit 1
  # The window's kept settings must not change what is measured.
  export XDG_CONFIG_HOME=$work/config
}
