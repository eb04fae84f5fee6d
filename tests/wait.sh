# Waiting helpers for the shell tests; the sourcing script defines fail().

# Polls COMMAND until it succeeds, for at most SECONDS.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || fail "$what, within $seconds s"
    sleep 0.1
  done
}

# Whether process $1 has ended (a zombie whose parent has gone counts).
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [[ ${stat##*) } == Z* ]]
}
