# shellcheck shell=bash
# Sourced by the scripts that need an X display of their own: a private Xvfb.
#
#   xvfb_start [SCREEN]   starts Xvfb (SCREEN as WIDTHxHEIGHTxDEPTH, by
#                         default 1280x1024x24), waits until it takes
#                         clients (bounded: 30 s) and exports DISPLAY
#   xvfb_stop             ends it and waits until it is gone
#
# The server picks a free display number itself (-displayfd), so any number
# of runs can start at once without racing for one. -noreset keeps it up
# when its last client goes: a server that resets between two tests refuses
# the second one's connection while it does.

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

xvfb_pid=
xvfb_folder=

xvfb_start() {
  local screen=${1:-1280x1024x24}
  xvfb_folder=$(mktemp -d)
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$screen" \
    3> "$xvfb_folder/display" > "$xvfb_folder/log" 2>&1 &
  xvfb_pid=$!
  # Xvfb writes its display number, and a new line, once it takes clients.
  if ! wait_until 30 "Xvfb to name its display" \
      'grep -qsx "[0-9][0-9]*" "$xvfb_folder/display" || ! process_alive "$xvfb_pid"'; then
    cat "$xvfb_folder/log" >&2
    xvfb_stop
    return 1
  fi
  if ! grep -qsx "[0-9][0-9]*" "$xvfb_folder/display"; then
    echo "Xvfb ended at its start:" >&2
    cat "$xvfb_folder/log" >&2
    xvfb_stop
    return 1
  fi
  DISPLAY=":$(head -n 1 "$xvfb_folder/display")"
  export DISPLAY
}

xvfb_stop() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    if ! wait_until 10 "Xvfb to end" '! process_alive "$xvfb_pid"'; then
      kill -KILL "$xvfb_pid" 2>/dev/null || true
    fi
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
  if [[ -n $xvfb_folder ]]; then rm -rf "$xvfb_folder"; fi
  xvfb_folder=
}
