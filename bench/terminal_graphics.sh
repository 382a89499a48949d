#!/usr/bin/env bash
# Measures the picture as an image in real terminals, on an X display (the
# one set, else an X server of its own): in xterm as a VT340 (sixel) and in
# kitty (kitty graphics), at the same window size of about 640 x 480 pixels,
# over SECONDS (default 10) seconds of the cycling:
#   - the bytes written a second, and the CPU of the program and of the terminal,
#     for vulqa and, beside it, chafa and timg playing the GIF that vulqa-convert
#     records of the same cycling at the same size;
#   - in kitty, the two ways of sending the image (the palette PNG, and RGB
#     compressed anew each frame) played as fast as kitty takes them.
# Usage: bench/terminal_graphics.sh [BUILD_DIR]   (default build)
#   TERMINALS="xterm" (or "kitty") measures in that terminal alone.
set -euo pipefail
export LC_ALL=C.UTF-8
usage() {
  cat <<'USAGE'
Usage: bench/terminal_graphics.sh [BUILD_DIR]
Measures the picture as an image in xterm (sixel) and kitty beside chafa and
timg, from the build in BUILD_DIR (default build). TERMINALS="xterm" or
"kitty" measures in one; SECONDS_PER_RUN (default 10) sets each run's length.
USAGE
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
(($# <= 1)) || { usage >&2; exit 2; }
build=$(cd "${1:-build}" && pwd)
seconds=${SECONDS_PER_RUN:-10}
terminals=${TERMINALS:-xterm kitty}
for tool in xterm kitty chafa timg xdotool xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "terminal_graphics: $tool is missing (tools/install-deps)" >&2; exit 1; }
done
for file in vulqa vulqa-convert kitty_stream vulqa.v; do
  [[ -e $build/$file ]] || { echo "terminal_graphics: $build/$file is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
terminal_pid=
cleanup() {
  [[ -n $terminal_pid ]] && kill "$terminal_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [[ -z ${DISPLAY:-} ]]; then
  for n in $(seq 140 180); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
  done
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
fi
export LIBGL_ALWAYS_SOFTWARE=1
unset TMUX STY TERM_PROGRAM KITTY_WINDOW_ID VULQA_TERMINAL_GRAPHICS

cp "$build/vulqa.v" "$work/vulqa.v"
"$build/vulqa-convert" "$work/vulqa.v" "$work/cycling.gif" --seconds $((seconds + 4)) --size 640x480 >/dev/null

# CPU seconds of a process so far, all its threads; bytes it has written.
cpu() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%.3f", ns / 1e9}'; }
written() { awk '/^wchar/ {print $2}' /proc/"$1"/io; }

# Starts TERMINAL running COMMAND (which notes its pid in $work/pid).
start_terminal() {
  local kind=$1 command=$2
  rm -f "$work/pid"
  if [[ $kind == xterm ]]; then
    xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -geometry 106x37 -e sh -c "$command" >/dev/null 2>&1 &
  else
    kitty --config NONE -o font_size=10 -o remember_window_size=no -o initial_window_width=640 \
      -o initial_window_height=480 sh -c "$command" >/dev/null 2>&1 &
  fi
  terminal_pid=$!
  for _ in $(seq 200); do [[ -s $work/pid ]] && break; sleep 0.05; done
  [[ -s $work/pid ]] || { echo "terminal_graphics: the program did not start in $kind" >&2; exit 1; }
}
stop_terminal() {
  kill "$terminal_pid" 2>/dev/null || true
  wait "$terminal_pid" 2>/dev/null || true
  terminal_pid=
}
playing() {
  local pid
  pid=$(cat "$work/pid")
  for _ in $(seq 1200); do (($(written "$pid") > 100000)) && break; sleep 0.05; done
  sleep 1
}
window_of() { xdotool search --pid "$terminal_pid" 2>/dev/null | tail -1; }

# Measures the program (pid in $work/pid) and the terminal over the period.
measure() {
  local label=$1 pid
  pid=$(cat "$work/pid")
  local p0 t0 b0 p1 t1 b1
  p0=$(cpu "$pid"); t0=$(cpu "$terminal_pid"); b0=$(written "$pid")
  sleep "$seconds"
  p1=$(cpu "$pid"); t1=$(cpu "$terminal_pid"); b1=$(written "$pid")
  awk -v l="$label" -v s="$seconds" -v p="$(echo "$p1 - $p0" | bc)" -v t="$(echo "$t1 - $t0" | bc)" \
      -v b=$((b1 - b0)) 'BEGIN {
    printf "%-22s %10.0f bytes/s   program %6.2f s   terminal %6.2f s   together %6.2f s of CPU per %d s\n",
           l, b / s, p, t, p + t, s }'
}

echo "$seconds s of cycling, ~640 x 480 pixels of terminal, on $(nproc) cores (load $(cut -d' ' -f1 /proc/loadavg))"
for kind in $terminals; do
  format=$([[ $kind == xterm ]] && echo sixels || echo kitty)
  timg_format=$([[ $kind == xterm ]] && echo s || echo k)

  start_terminal "$kind" "cd '$work' && echo \$\$ > pid && VULQA_DISPLAY=terminal exec '$build/vulqa'"
  sleep 2
  window=$(window_of)
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key a
  sleep 0.5
  measure "$kind vulqa"
  xdotool key b
  stop_terminal

  # The players loop the GIF; measured from a second after their first frame
  # (timg decodes the whole animation before it shows any).
  start_terminal "$kind" "cd '$work' && echo \$\$ > pid && exec chafa -f $format --duration 300 cycling.gif"
  playing
  measure "$kind chafa"
  stop_terminal

  start_terminal "$kind" "cd '$work' && echo \$\$ > pid && exec timg -p$timg_format --loops=-1 -t300 cycling.gif"
  playing
  measure "$kind timg"
  stop_terminal
done

# The kitty image's two ways, as fast as kitty takes them: its CPU a frame.
[[ " $terminals " == *" kitty "* ]] || exit 0
frames=300
for way in png rgb; do
  start_terminal kitty "cd '$work' && echo \$\$ > pid && sleep 1 && '$build/kitty_stream' $way 634 476 $frames 2> stream.txt; echo done > finished; sleep 60"
  t0=$(cpu "$terminal_pid")
  for _ in $(seq 1200); do [[ -s $work/finished ]] && break; sleep 0.05; done
  sleep 0.5
  t1=$(cpu "$terminal_pid")
  rm -f "$work/finished"
  echo "kitty $way: $(cat "$work/stream.txt"); kitty $(echo "scale=3; 1000 * ($t1 - $t0) / $frames" | bc) ms a frame"
  stop_terminal
done
