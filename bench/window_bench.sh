#!/usr/bin/env bash
# Measures vulqa in a window beside bench/minimal_sdl.cpp, the least an SDL2
# program can do for the same picture, on an X server of its own whose
# 800 x 600 screen makes the window open at 640 x 480:
#   - CPU time over SECONDS (default 10) seconds of the still picture and of the cycling,
#   - peak memory (the most resident memory the process ever had),
#   - time from start to the first picture on screen (the median of five starts).
# Usage: bench/window_bench.sh [BUILD_DIR]   (default build; needs build/vulqa.v)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${SECONDS_PER_RUN:-10}
for tool in Xvfb xdotool xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "window_bench: $tool is missing (tools/install-deps)" >&2; exit 1; }
done
for file in vulqa minimal_sdl first_picture vulqa.v; do
  [[ -e $build/$file ]] || { echo "window_bench: $build/$file is missing; build first" >&2; exit 1; }
done

xvfb_pid=
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for n in $(seq 140 180); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
  Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  break
done
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
unset WAYLAND_DISPLAY

# CPU seconds of a process so far, all its threads, from the scheduler's nanoseconds.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%.3f", ns / 1e9}'; }
peak_mb() { awk '/VmHWM/ {printf "%.1f", $2 / 1024}' /proc/"$1"/status; }
# CPU seconds the process spends over the measuring period.
measure() {
  local pid=$1 before after
  before=$(cpu "$pid")
  sleep "$seconds"
  after=$(cpu "$pid")
  awk -v a="$after" -v b="$before" 'BEGIN {printf "%.3f", a - b}'
}
key() { xdotool search --pid "$1" | head -1 | xargs -I{} xdotool windowfocus --sync {} key "$2" 2>/dev/null || true; }
await_end() { for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done; echo "window_bench: $2 did not end" >&2; }

# The median time to the first picture over five starts: a single start is at
# the mercy of the scheduler by several milliseconds.
first_median() {  # title, command...
  local title=$1 times=() pid ms
  shift
  for _ in 1 2 3 4 5; do
    read -r pid ms < <(./first_picture "$title" "$@")
    pids+=("$pid")
    times+=("$ms")
    kill "$pid" 2>/dev/null || true
    await_end "$pid" "$1"
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

cd "$build"
echo "window_bench: $seconds s per measurement on $DISPLAY (800 x 600)"

# vulqa: the still picture, then the cycling.
read -r pid first < <(VULQA_DISPLAY=window ./first_picture vulqa ./vulqa)
pids+=("$pid")
sleep 0.5
vulqa_still=$(measure "$pid")
key "$pid" a
sleep 0.5
vulqa_cycling=$(measure "$pid")
vulqa_peak=$(peak_mb "$pid")
key "$pid" b
await_end "$pid" vulqa
vulqa_first=$(VULQA_DISPLAY=window first_median vulqa ./vulqa)

# The yardstick: turning, then still.
read -r pid first < <(./first_picture vulqa-minimal ./minimal_sdl)
pids+=("$pid")
sleep 0.5
minimal_cycling=$(measure "$pid")
minimal_peak=$(peak_mb "$pid")
minimal_first=$(first_median vulqa-minimal ./minimal_sdl)
key "$pid" q
await_end "$pid" minimal_sdl
read -r pid first < <(./first_picture vulqa-minimal ./minimal_sdl --still)
pids+=("$pid")
sleep 0.5
minimal_still=$(measure "$pid")
key "$pid" q
await_end "$pid" "minimal_sdl --still"

scale=$(awk -v s="$seconds" 'BEGIN {print 10 / s}')
row() {  # name, vulqa, minimal, goal, unit, per-10-s scale
  awk -v n="$1" -v v="$2" -v m="$3" -v g="$4" -v u="$5" -v k="$6" 'BEGIN {
    v *= k; m *= k; ratio = m > 0 ? v / m : 0
    ok = (v <= g && (m <= 0 || v <= 1.2 * m)) ? "ok" : "OVER"
    printf "%-28s %9.3f %9.3f %7.2fx   %-10s %s\n", n, v, m, ratio, "<= " g " " u, ok }'
}
printf "%-28s %9s %9s %8s   %-10s\n" "" vulqa minimal ratio goal
row "CPU s per 10 s, cycling" "$vulqa_cycling" "$minimal_cycling" 1.0 s "$scale"
row "CPU s per 10 s, still" "$vulqa_still" "$minimal_still" 0.05 s "$scale"
row "peak memory, MB" "$vulqa_peak" "$minimal_peak" 16 MB 1
row "first picture, ms" "$vulqa_first" "$minimal_first" 60 ms 1
