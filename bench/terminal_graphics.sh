#!/usr/bin/env bash
# Measures the picture as an image in real terminals, on an X display (the
# one set, else an X server of its own): in xterm as a VT340 (sixel) and in
# kitty (kitty graphics), at the same window size of about 640 x 480 pixels.
# In each terminal kind three programs run at once, each in a terminal of its
# own: vulqa cycling, and chafa and timg playing the GIF that vulqa-convert
# records of the same cycling at the same size. Over RUNS (5) periods of
# SECONDS_PER_RUN (5) seconds, measured for all three at once, the medians of:
#   - the frames a second each one shows and the bytes it writes a second,
#   - the CPU of the program and of its terminal,
# with the load average beside them. Each program runs under script(1), which
# keeps a copy of what it sends; its frames are counted there (sixel images,
# or kitty images transmitted), and a program that sent no image in the
# protocol asked (timg 1.4.5 draws cells for -ps without a word) is named.
# Then, in kitty, the two ways of sending the image (the palette PNG, and RGB
# compressed anew each frame) are played as fast as kitty takes them.
# Usage: bench/terminal_graphics.sh [BUILD_DIR]   (default build)
#   TERMINALS="xterm" (or "kitty") measures in that terminal alone.
set -euo pipefail
export LC_ALL=C.UTF-8
usage() {
  cat <<'USAGE'
Usage: bench/terminal_graphics.sh [BUILD_DIR]
Measures the picture as an image in xterm (sixel) and kitty beside chafa and
timg, all at once, from the build in BUILD_DIR (default build). TERMINALS=
"xterm" or "kitty" measures in one; RUNS (default 5) periods of
SECONDS_PER_RUN (default 5) seconds are measured.
USAGE
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
(($# <= 1)) || { usage >&2; exit 2; }
build=$(cd "${1:-build}" && pwd)
seconds=${SECONDS_PER_RUN:-5}
runs=${RUNS:-5}
terminals=${TERMINALS:-xterm kitty}
for tool in xterm kitty chafa timg xdotool xdpyinfo script; do
  command -v "$tool" >/dev/null || { echo "terminal_graphics: $tool is missing (tools/install-deps)" >&2; exit 1; }
done
for file in vulqa vulqa-convert kitty_stream vulqa.v; do
  [[ -e $build/$file ]] || { echo "terminal_graphics: $build/$file is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
declare -A terminal_pid=()
cleanup() {
  local p
  for p in "${terminal_pid[@]}"; do kill "$p" 2>/dev/null || true; done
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
"$build/vulqa-convert" "$work/vulqa.v" "$work/cycling.gif" --seconds $((runs * seconds + 8)) --size 640x480 >/dev/null

# CPU seconds of a process so far, all its threads; bytes it has written.
cpu() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%.4f", ns / 1e9}'; }
written() { awk '/^wchar/ {print $2}' /proc/"$1"/io; }
median() { sort -g | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : 0}'; }
load() { cut -d' ' -f1 /proc/loadavg; }
# Images in the copy of what a program sent: sixel images (DCS ... q), or kitty
# images transmitted (the first chunk of each, a=T, a=t or a=f).
images() {
  if [[ $2 == xterm ]]; then
    { LC_ALL=C grep -aoE $'\eP[0-9;]*q' "$1" || true; } | wc -l
  else
    { LC_ALL=C grep -aoE $'\e_G[^;\e]*a=[Ttf]' "$1" || true; } | wc -l
  fi
}

# Starts a terminal of KIND for program NAME running COMMAND under script(1),
# which copies what it sends into $work/NAME.out; the program notes its pid
# in $work/NAME.pid.
start_terminal() {
  local kind=$1 name=$2 command=$3 inner
  rm -f "$work/$name.pid" "$work/$name.out"
  inner="script -q -f -c \"cd '$work' && echo \\\$\\\$ > $name.pid && exec $command\" '$work/$name.out'"
  if [[ $kind == xterm ]]; then
    xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -geometry 106x37 -e sh -c "$inner" >/dev/null 2>&1 &
  else
    kitty --config NONE -o font_size=10 -o remember_window_size=no -o initial_window_width=640 \
      -o initial_window_height=480 sh -c "$inner" >/dev/null 2>&1 &
  fi
  terminal_pid[$name]=$!
}
await_start() {
  for _ in $(seq 400); do [[ -s $work/$1.pid ]] && return 0; sleep 0.05; done
  echo "terminal_graphics: $1 did not start" >&2
  exit 1
}
stop_terminals() {
  local p
  for p in "${terminal_pid[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  terminal_pid=()
}
playing() {  # name: waits until it has written its first pictures
  local pid
  pid=$(cat "$work/$1.pid")
  for _ in $(seq 1200); do (($(written "$pid") > 100000)) && return 0; sleep 0.05; done
  echo "terminal_graphics: $1 showed nothing in 60 s" >&2
}
window_of() { xdotool search --pid "$1" 2>/dev/null | tail -1; }

names=(vulqa chafa timg)
echo "${runs} x ${seconds} s of cycling, ~640 x 480 pixels of terminal, on $(nproc) cores; the three programs at once"
for kind in $terminals; do
  format=$([[ $kind == xterm ]] && echo sixels || echo kitty)
  timg_format=$([[ $kind == xterm ]] && echo s || echo k)
  start_terminal "$kind" vulqa "env VULQA_DISPLAY=terminal '$build/vulqa'"
  # The players loop the GIF; timg decodes the whole animation before it shows any.
  start_terminal "$kind" chafa "chafa -f $format --duration 600 cycling.gif"
  start_terminal "$kind" timg "timg -p$timg_format --loops=-1 -t600 cycling.gif"
  for n in "${names[@]}"; do await_start "$n"; done
  declare -A pid=()
  for n in "${names[@]}"; do pid[$n]=$(cat "$work/$n.pid"); done
  sleep 2
  xdotool windowfocus --sync "$(window_of "${terminal_pid[vulqa]}")" 2>/dev/null || true
  xdotool key a
  for n in "${names[@]}"; do playing "$n"; done
  sleep 1

  declare -A list=()
  for _ in $(seq "$runs"); do
    declare -A p0=() t0=() b0=() i0=()
    for n in "${names[@]}"; do
      p0[$n]=$(cpu "${pid[$n]}"); t0[$n]=$(cpu "${terminal_pid[$n]}"); b0[$n]=$(written "${pid[$n]}")
      i0[$n]=$(images "$work/$n.out" "$kind")
    done
    sleep "$seconds"
    for n in "${names[@]}"; do
      list[$n,p]+=" $(awk -v a="$(cpu "${pid[$n]}")" -v b="${p0[$n]}" -v s="$seconds" 'BEGIN {printf "%.4f", (a - b) / s}')"
      list[$n,t]+=" $(awk -v a="$(cpu "${terminal_pid[$n]}")" -v b="${t0[$n]}" -v s="$seconds" 'BEGIN {printf "%.4f", (a - b) / s}')"
      list[$n,b]+=" $(( ($(written "${pid[$n]}") - b0[$n]) / seconds ))"
      list[$n,f]+=" $(awk -v a="$(images "$work/$n.out" "$kind")" -v b="${i0[$n]}" -v s="$seconds" 'BEGIN {printf "%.1f", (a - b) / s}')"
    done
    list[load]+=" $(load)"
  done
  xdotool windowfocus --sync "$(window_of "${terminal_pid[vulqa]}")" 2>/dev/null || true
  xdotool key b
  fig() { tr ' ' '\n' <<<"${list[$1]}" | grep . | median; }
  printf '\n%-18s %9s %11s %12s %12s %12s %11s\n' "$kind ($format)" "frames/s" "bytes/s" "program CPU" "terminal CPU" "together" "load"
  for n in "${names[@]}"; do
    p=$(fig "$n,p") tc=$(fig "$n,t")
    awk -v n="$n" -v f="$(fig "$n,f")" -v b="$(fig "$n,b")" -v p="$p" -v t="$tc" -v l="$(fig load)" 'BEGIN {
      printf "%-18s %9.1f %11.0f %11.2f%% %11.2f%% %11.2f%% %11.2f\n", n, f, b, 100 * p, 100 * t, 100 * (p + t), l }'
    if (($(images "$work/$n.out" "$kind") == 0)); then
      echo "  $n sent no $format image: it cannot do the protocol here (it drew something else, or nothing)"
    fi
  done
  vt=$(awk -v p="$(fig vulqa,p)" -v t="$(fig vulqa,t)" 'BEGIN {print p + t}')
  for n in chafa timg; do
    awk -v n="$n" -v v="$vt" -v p="$(fig "$n,p")" -v t="$(fig "$n,t")" 'BEGIN {
      printf "  vulqa / %s, program and terminal together: %.2fx\n", n, (p + t > 0 ? v / (p + t) : 0) }'
  done
  stop_terminals
done

# The kitty image's two ways, as fast as kitty takes them: its CPU a frame.
[[ " $terminals " == *" kitty "* ]] || exit 0
frames=300
for way in png rgb; do
  rm -f "$work/stream.pid"
  kitty --config NONE -o font_size=10 -o remember_window_size=no -o initial_window_width=640 \
    -o initial_window_height=480 sh -c "cd '$work' && sleep 1 && '$build/kitty_stream' $way 634 476 $frames 2> stream.txt; echo done > finished; sleep 60" >/dev/null 2>&1 &
  terminal_pid[stream]=$!
  t0=$(cpu "${terminal_pid[stream]}")
  for _ in $(seq 1200); do [[ -s $work/finished ]] && break; sleep 0.05; done
  sleep 0.5
  t1=$(cpu "${terminal_pid[stream]}")
  rm -f "$work/finished"
  echo "kitty $way: $(cat "$work/stream.txt"); kitty $(echo "scale=3; 1000 * ($t1 - $t0) / $frames" | bc) ms a frame, load $(load)"
  stop_terminals
done
