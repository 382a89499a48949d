# shellcheck shell=bash
# Sourced by the scripts that run vulqa in a real terminal: a tmux server of
# their own, reached only through its socket in a folder of their own, so
# that several runs at once (and the user's own tmux) never meet.
#
#   tmux_private NAME FOLDER   from now on `t ARGS` is tmux on that server
#   t ARGS                     tmux on the private server
#   pane_text TARGET           what the pane shows, as text
#   tmux_stop                  ends the server and waits until it is gone,
#                              then removes FOLDER (bounded: 10 s)
#
# The tmux server inherits the caller's environment; the scripts set
# LC_ALL=C.UTF-8 before they start it, so it reads and shows UTF-8 whatever
# locale the machine has (a fresh Debian has none).

source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

tmux_name=
tmux_folder=

tmux_private() {
  tmux_name=$1
  tmux_folder=$2
  export TMUX_TMPDIR=$tmux_folder
}

t() { tmux -L "$tmux_name" "$@"; }

pane_text() { t capture-pane -p -t "$1"; }

tmux_stop() {
  [[ -n $tmux_folder ]] || return 0
  local server
  server=$(t display -p '#{pid}' 2>/dev/null) || server=
  t kill-server 2>/dev/null || true
  if [[ -n $server ]]; then
    wait_until 10 "the tmux server to end" '! process_alive "$server"' || true
  fi
  # A shell of the pane may still be writing into the folder as it ends.
  wait_until 10 "the folder $tmux_folder to be removed" 'rm -rf "$tmux_folder" 2>/dev/null' || true
  tmux_folder=
}
