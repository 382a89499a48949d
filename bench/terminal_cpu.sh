#!/usr/bin/env bash
# Measures the presenter in a terminal: it runs vulqa inside a tmux of its own
# (80 x 24 unless given), lets the still picture wait, then cycles for 10 s,
# and reports the CPU time the program used in each phase (and tmux's own,
# which draws what it sends).
#
#   bench/terminal_cpu.sh [BUILD_DIR] [COLUMNS ROWS]
set -euo pipefail
# tmux reads and shows the half blocks as UTF-8 whatever locale the machine has.
export LC_ALL=C.UTF-8
usage() {
  cat <<'USAGE'
Usage: bench/terminal_cpu.sh [BUILD_DIR] [COLUMNS ROWS]
Runs BUILD_DIR/vulqa (default build) in a tmux of its own of COLUMNS x ROWS
(default 80 x 24) and reports its CPU while still and while cycling.
USAGE
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
(($# <= 3)) || { usage >&2; exit 2; }
source "$(dirname "$0")/../tools/lib/tmux.sh"
build=$(realpath "${1:-build}")
columns=${2:-80}
rows=${3:-24}
still_seconds=3
cycle_seconds=10

work=$(mktemp -d)
tmux_private cpu "$work"
trap tmux_stop EXIT

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v s="$2" -v hz="$hz" 'BEGIN {printf "%.2f", 100 * t / hz / s}'; }

cp "$build/vulqa.v" "$work/vulqa.v"
t -f /dev/null new-session -d -x "$columns" -y "$rows" -s cpu -c "$work" \
  "env VULQA_DISPLAY=terminal COLORTERM=truecolor sh -c 'echo \$\$ > \"$work/pid\"; exec \"$build/vulqa\"'"
wait_until 30 "vulqa to start" '[[ -s $work/pid ]]'
pid=$(cat "$work/pid")
server=$(t display -p '#{pid}')
wait_until 30 "the picture" 'pane_text cpu | grep -q "▀"'
sleep 0.5

a=$(ticks "$pid")
sleep "$still_seconds"
b=$(ticks "$pid")
t send-keys -t cpu a
sleep 0.2
# What the program sends while cycling is copied aside: its bytes and its
# frames (each one synchronized update).
t pipe-pane -t cpu -o "cat > '$work/frames'"
c=$(ticks "$pid"); sc=$(ticks "$server")
sleep "$cycle_seconds"
d=$(ticks "$pid"); sd=$(ticks "$server")
t pipe-pane -t cpu
t send-keys -t cpu b
wait_until 30 "vulqa to end" '! process_alive "$pid"'

echo "terminal ${columns} x ${rows}, clock ticks of ${hz} Hz"
echo "still picture, ${still_seconds} s: $((b - a)) ticks = $(percent $((b - a)) "$still_seconds") % of one core"
echo "cycling, ${cycle_seconds} s: $((d - c)) ticks = $(percent $((d - c)) "$cycle_seconds") % of one core"
bytes=$(stat -c %s "$work/frames")
frames=$(LC_ALL=C grep -ao $'\e\\[?2026h' "$work/frames" | wc -l)
awk -v b="$bytes" -v f="$frames" -v s="$cycle_seconds" 'BEGIN {
  printf "frames while cycling: %.1f a second, %.0f bytes a second, %.0f bytes a frame\n", f / s, b / s, f ? b / f : 0 }'
echo "tmux server while cycling: $((sd - sc)) ticks = $(percent $((sd - sc)) "$cycle_seconds") % of one core"
