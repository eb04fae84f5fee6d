# Sourced by the measuring scripts: one way to time a command, and a fresh
# start for each run.

seconds() {  # command... : prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

# command... : prints its wall time and the CPU time (user + system) of it and
# every child it waited for, in seconds; a command that fails ends the script.
seconds_and_cpu() {
  local start end usage status=0
  usage=$(mktemp)
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$usage" "$@" >/dev/null 2>&1 || status=$?
  end=$(date +%s%N)
  if (( status != 0 )); then
    echo "$1 exited $status" >&2
    rm -f "$usage"
    exit 1
  fi
  awk -v ns=$((end - start)) '{ printf "%.3f %.2f\n", ns / 1e9, $1 + $2 }' "$usage"
  rm -f "$usage"
}

# No file at the names, and the disk synced: no run pays for what another left.
fresh() { rm -f "$@"; sync; sleep 0.5; }

# The median of column COLUMN (1 unless given) of FILE, its least and its most.
ranked() {
  awk -v c="${2:-1}" '{ print $c }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'
}
median() { ranked "$@" | awk '{ print $1 }'; }
spread() { ranked "$@" | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }'; }
