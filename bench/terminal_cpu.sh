#!/usr/bin/env bash
# Measures the presenter in a terminal against the floor under it: vulqa runs
# inside a tmux of its own (80 x 24 unless given); its still picture waits,
# then it cycles, and what it sends meanwhile is recorded for 10 s. Then, while
# vulqa goes on cycling, bench/replay_frames.cpp writes those recorded frames
# at the same pace into a second tmux of the same size, and both are measured
# at once over several periods: the CPU of each program and of its tmux
# (which draws what it is sent), and the program's wakes (voluntary context
# switches), medians of the periods, the load average beside them.
#
#   bench/terminal_cpu.sh [BUILD_DIR] [COLUMNS ROWS]
# Environment: RUNS (5) periods of SECONDS_PER_RUN (5) seconds.
set -euo pipefail
# tmux reads and shows the half blocks as UTF-8 whatever locale the machine has.
export LC_ALL=C.UTF-8
usage() {
  cat <<'USAGE'
Usage: bench/terminal_cpu.sh [BUILD_DIR] [COLUMNS ROWS]
Runs BUILD_DIR/vulqa (default build) in a tmux of its own of COLUMNS x ROWS
(default 80 x 24), records its frames while cycling and replays them at the
same pace into a second tmux beside it; reports both one's CPU and wakes.
RUNS and SECONDS_PER_RUN set the number of periods and their length.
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
runs=${RUNS:-5}
seconds=${SECONDS_PER_RUN:-5}
still_seconds=3
record_seconds=10
for file in vulqa vulqa.v replay_frames; do
  [[ -e $build/$file ]] || { echo "terminal_cpu: $build/$file is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
tmux_private cpu "$work"
# The replay's terminal: a second tmux server, so that each one's CPU is its own.
t2() { tmux -L cpu-floor "$@"; }
stop_all() {
  t2 kill-server 2>/dev/null || true
  tmux_stop
}
trap stop_all EXIT

# CPU seconds of a process so far, all its threads, from the scheduler's nanoseconds.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%.4f", ns / 1e9}'; }
wakes() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ {n += $2} END {print n + 0}'; }
median() { sort -g | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : 0}'; }

cp "$build/vulqa.v" "$work/vulqa.v"
t -f /dev/null new-session -d -x "$columns" -y "$rows" -s cpu -c "$work" \
  "env VULQA_DISPLAY=terminal COLORTERM=truecolor sh -c 'echo \$\$ > \"$work/pid\"; exec \"$build/vulqa\"'"
wait_until 30 "vulqa to start" '[[ -s $work/pid ]]'
pid=$(cat "$work/pid")
server=$(t display -p '#{pid}')
wait_until 30 "the picture" 'pane_text cpu | grep -q "▀"'
sleep 0.5

a=$(cpu "$pid")
sleep "$still_seconds"
b=$(cpu "$pid")
still_load=$(awk '{print $1}' /proc/loadavg)
t send-keys -t cpu a
sleep 0.2
# What the program sends while cycling is copied aside: its bytes and its
# frames (each one synchronized update).
t pipe-pane -t cpu -o "cat > '$work/frames'"
sleep "$record_seconds"
t pipe-pane -t cpu
bytes=$(stat -c %s "$work/frames")
frames=$(LC_ALL=C grep -ao $'\e\\[?2026h' "$work/frames" | wc -l)
fps=$(awk -v f="$frames" -v s="$record_seconds" 'BEGIN {printf "%.2f", f / s}')
((frames > 0)) || { echo "terminal_cpu: vulqa sent no frame in ${record_seconds} s of cycling" >&2; exit 1; }

t2 -f /dev/null new-session -d -x "$columns" -y "$rows" -s floor -c "$work" \
  "sh -c 'echo \$\$ > \"$work/floor_pid\"; exec \"$build/replay_frames\" \"$work/frames\" $fps'"
wait_until 30 "the replay to start" '[[ -s $work/floor_pid ]]'
floor=$(cat "$work/floor_pid")
floor_server=$(t2 display -p '#{pid}')
wait_until 30 "the replayed picture" 't2 capture-pane -p -t floor | grep -q "▀"'

declare -A list
for _ in $(seq "$runs"); do
  declare -A before=()
  for p in pid server floor floor_server; do before[$p]=$(cpu "${!p}"); done
  wv=$(wakes "$pid"); wf=$(wakes "$floor")
  sleep "$seconds"
  for p in pid server floor floor_server; do
    list[$p]+=" $(awk -v a="$(cpu "${!p}")" -v b="${before[$p]}" -v s="$seconds" 'BEGIN {printf "%.5f", (a - b) / s}')"
  done
  list[wv]+=" $(awk -v a="$(wakes "$pid")" -v b="$wv" -v s="$seconds" 'BEGIN {printf "%.1f", (a - b) / s}')"
  list[wf]+=" $(awk -v a="$(wakes "$floor")" -v b="$wf" -v s="$seconds" 'BEGIN {printf "%.1f", (a - b) / s}')"
  list[load]+=" $(awk '{print $1}' /proc/loadavg)"
done
t send-keys -t cpu b
wait_until 30 "vulqa to end" '! process_alive "$pid"'
fig() { tr ' ' '\n' <<<"${list[$1]}" | grep . | median; }
load=$(fig load)

echo "terminal ${columns} x ${rows}; ${runs} periods of ${seconds} s, vulqa and the replay of its bytes at once"
awk -v c="$(awk -v a="$a" -v b="$b" -v s="$still_seconds" 'BEGIN {print (b - a) / s}')" -v l="$still_load" 'BEGIN {
  printf "still picture: vulqa %.2f %% of one core                     load %5.2f\n", 100 * c, l }'
awk -v f="$frames" -v b="$bytes" -v s="$record_seconds" 'BEGIN {
  printf "frames while cycling: %.1f a second, %.0f bytes a second, %.0f bytes a frame\n", f / s, b / s, b / f }'
printf '%-30s %9s %9s %9s   %s\n' "while cycling" vulqa replay ratio ""
line() {  # label, vulqa's figure, the replay's, unit scale, goal
  awk -v label="$1" -v v="$2" -v f="$3" -v k="$4" -v goal="${5:-}" -v load="$load" 'BEGIN {
    r = f > 0 ? v / f : 0
    ok = goal == "" ? "" : (r <= goal ? "<= " goal "x ok" : "<= " goal "x OVER")
    printf "%-30s %9.2f %9.2f %8.2fx   load %5.2f   %s\n", label, v * k, f * k, r, load, ok }'
}
line "program, % of one core" "$(fig pid)" "$(fig floor)" 100
line "its tmux, % of one core" "$(fig server)" "$(fig floor_server)" 100
line "together, % of one core" \
  "$(tr ' ' '\n' <<<"${list[pid]}" | grep . | paste - <(tr ' ' '\n' <<<"${list[server]}" | grep .) | awk '{print $1 + $2}' | median)" \
  "$(tr ' ' '\n' <<<"${list[floor]}" | grep . | paste - <(tr ' ' '\n' <<<"${list[floor_server]}" | grep .) | awk '{print $1 + $2}' | median)" \
  100 1.3
line "program's wakes a second" "$(fig wv)" "$(fig wf)" 1
