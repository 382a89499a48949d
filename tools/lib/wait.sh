# shellcheck shell=bash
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
  # Names of its own, so that CONDITION sees the caller's variables.
  local _wait_seconds=$1 _wait_what=$2 _wait_condition=$3 _wait_now _wait_deadline
  _wait_now=${EPOCHREALTIME/./}
  _wait_deadline=$((_wait_now + _wait_seconds * 1000000))
  while :; do
    if eval "$_wait_condition"; then return 0; fi
    _wait_now=${EPOCHREALTIME/./}
    ((_wait_now < _wait_deadline)) || break
    sleep 0.05
  done
  if eval "$_wait_condition"; then return 0; fi
  echo "gave up after $_wait_seconds s waiting for $_wait_what" >&2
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
