# Sourced by the scripts that wait for something: a bounded poll.
#
#   wait_until SECONDS WHAT CONDITION
#
# Evaluates the shell text CONDITION every 50 ms until it holds (returns 0)
# or SECONDS of wall-clock time have passed; then it says on standard error
# what it waited for and returns 1. The bound is time, not a count of looks,
# so a slow look on a loaded machine does not shorten or stretch it, and the
# condition gets one last look after the bound.

wait_until() {
  local seconds=$1 what=$2 condition=$3 now deadline
  now=${EPOCHREALTIME/./}
  deadline=$((now + seconds * 1000000))
  while :; do
    if eval "$condition"; then return 0; fi
    now=${EPOCHREALTIME/./}
    ((now < deadline)) || break
    sleep 0.05
  done
  if eval "$condition"; then return 0; fi
  echo "gave up after $seconds s waiting for $what" >&2
  return 1
}

# process_alive PID: the process runs (a zombie, ended but not yet reaped by
# its parent, does not count, though kill -0 still finds it).
process_alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}
