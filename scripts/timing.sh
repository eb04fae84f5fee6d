# Sourced by the measuring scripts: one way to time a command, and a fresh
# start for each run.

seconds() {  # command... : prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

# No file at the names, and the disk synced: no run pays for what another left.
fresh() { rm -f "$@"; sync; sleep 0.5; }
