#!/usr/bin/env bash
# Measures vulqa in a window beside two yardsticks showing the same picture:
#   minimal  bench/minimal_sdl.cpp, the least an SDL2 program does for the frames;
#   floor    bench/floor_xshm.cpp, the least work the frames need: the changed
#            rows, each through the colours and widened once, repeated rows
#            copied, an XShm put whose completion is awaited, one wake a frame;
#            each source row on the nearest window rows, no pixel blended;
#   same     floor_xshm --seams, the same least work for vulqa's own frames:
#            the seam rows blended as vulqa's window blends them, each once a
#            frame, and the colours cycled step by step at vulqa's pace, so
#            that each frame redraws the rows vulqa's does (bench/same_frames.sh
#            shows that its pixels are vulqa's).
# At each window size every program runs at the same time on an X server of
# its own (whose screen makes the window open at that size), so the load of
# the machine falls on all alike; the figures are CPU time, not wall time:
#   - CPU seconds per 10 s of the cycling (the median of RUNS periods) and of
#     the still picture, for the program and for its X server,
#   - wakes a second (voluntary context switches, all threads, from
#     /proc/PID/task/*/status) while cycling and while still,
#   - peak memory (the most resident memory the process ever had),
#   - at the first size, the time from start to the first picture (median of
#     five starts, the programs' starts interleaved), also of feh (where it is
#     installed) showing the same picture, as a PNG of the window's size, in a
#     window of that size: the time an image viewer takes to its first picture,
#     with no emulated PC and no SDL,
# and beside each figure the load average (1 min, the median over its periods).
# Usage: bench/window_bench.sh [BUILD_DIR [BASELINE_BUILD_DIR]]
#   BUILD_DIR defaults to build and needs its vulqa.v; a baseline build (of an
#   older commit, say) runs its vulqa beside the others as "before".
# Environment: SIZES (default "640x480 1280x960 2560x1920"), RUNS (5),
#   SECONDS_PER_RUN (10).
set -euo pipefail
export LC_ALL=C.UTF-8
usage() {
  cat <<'USAGE'
Usage: bench/window_bench.sh [BUILD_DIR [BASELINE_BUILD_DIR]]
Measures vulqa in a window beside minimal_sdl and floor_xshm (nearest rows,
and with --seams vulqa's own frames), each on an X server of its own, from BUILD_DIR (default build); a baseline build's vulqa
runs beside them. SIZES, RUNS and SECONDS_PER_RUN set the sizes, the number
of periods and their length.
USAGE
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
(($# <= 2)) || { usage >&2; exit 2; }
unset WAYLAND_DISPLAY
build=$(cd "${1:-build}" && pwd)
baseline=
[[ -n ${2:-} ]] && baseline=$(cd "$2" && pwd)
sizes=${SIZES:-640x480 1280x960 2560x1920}
runs=${RUNS:-5}
seconds=${SECONDS_PER_RUN:-10}
for tool in Xvfb xdotool xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "window_bench: $tool is missing (tools/install-deps)" >&2; exit 1; }
done
for file in vulqa vulqa-convert minimal_sdl floor_xshm first_picture vulqa.v; do
  [[ -e $build/$file ]] || { echo "window_bench: $build/$file is missing; build first" >&2; exit 1; }
done
if [[ -n $baseline ]]; then
  for file in vulqa vulqa.v; do
    [[ -e $baseline/$file ]] || { echo "window_bench: $baseline/$file is missing; build it first" >&2; exit 1; }
  done
fi

# The programs: name, folder, window title, command while cycling, command while still.
programs=(vulqa)
[[ -n $baseline ]] && programs+=(before)
programs+=(minimal floor same)
declare -A dir title cycling_command still_command
dir=([vulqa]=$build [before]=$baseline [minimal]=$build [floor]=$build [same]=$build)
title=([vulqa]=vulqa [before]=vulqa [minimal]=vulqa-minimal [floor]=vulqa-floor [same]=vulqa-floor)
cycling_command=([minimal]=./minimal_sdl [floor]=./floor_xshm [same]="./floor_xshm --seams")
still_command=([vulqa]=./vulqa [before]=./vulqa [minimal]="./minimal_sdl --still" [floor]="./floor_xshm --still"
               [same]="./floor_xshm --seams --still")
first_picture=$build/first_picture

# feh, at the first size only, for the time to the first picture.
feh_dir=
if command -v feh >/dev/null; then
  feh_dir=$(mktemp -d)
  dir[feh]=$feh_dir
  title[feh]=vulqa-feh
fi

declare -A display xvfb pid
cleanup() {
  for p in "${pid[@]}" "${xvfb[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n $feh_dir ]] && rm -rf "$feh_dir"
}
trap cleanup EXIT

# An X server of its own for program $1 with a screen of $2, on a free display.
start_x() {
  local n
  for n in $(seq 260 279); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 "${2}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb[$1]=$!
    display[$1]=":$n"
    for _ in $(seq 200); do DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.05; done
    echo "window_bench: the X server on :$n did not start" >&2
    exit 1
  done
  echo "window_bench: no free display in :260-:279" >&2
  exit 1
}

# CPU seconds of a process so far, all its threads, from the scheduler's nanoseconds.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%.4f", ns / 1e9}'; }
# Voluntary context switches of a process so far, all its threads: each is a wait
# the process went into and woke from.
wakes() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ {n += $2} END {print n + 0}'; }
load() { awk '{print $1}' /proc/loadavg; }
peak_mb() { awk '/VmHWM/ {printf "%.1f", $2 / 1024}' /proc/"$1"/status; }
median() { sort -g | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : 0}'; }
key() {  # program, key
  DISPLAY=${display[$1]} xdotool search --pid "${pid[$1]}" | head -1 |
    xargs -I{} env DISPLAY="${display[$1]}" xdotool windowfocus --sync {} key "$2" 2>/dev/null || true
}
await_end() {
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  echo "window_bench: $2 did not end after its key" >&2
}
# Starts program $1 with command $2 and waits for its first picture; sets pid and first_ms.
start() {
  local line
  line=$(cd "${dir[$1]}" && DISPLAY=${display[$1]} VULQA_DISPLAY=window "$first_picture" "${title[$1]}" $2)
  pid[$1]=${line% *}
  first_ms=${line#* }
}
stop() {  # program, key that ends it
  key "$1" "$2"
  await_end "${pid[$1]}" "$1"
  unset "pid[$1]"
}

# One period of $seconds measured for every program and its X server at
# once; adds the CPU seconds per 10 s to the figures "$1,<program>" and
# "$1,x,<program>", the wakes a second to "$1,wakes,<program>", and the load to "$1,load".
declare -A figures
measure() {
  local p before_p=() before_x=() before_w=() i=0 scale
  scale=$(awk -v s="$seconds" 'BEGIN {print 10 / s}')
  for p in "${programs[@]}"; do
    before_p+=("$(cpu "${pid[$p]}")"); before_x+=("$(cpu "${xvfb[$p]}")"); before_w+=("$(wakes "${pid[$p]}")")
  done
  sleep "$seconds"
  for p in "${programs[@]}"; do
    figures[$1,$p]+=" $(awk -v a="$(cpu "${pid[$p]}")" -v b="${before_p[$i]}" -v k="$scale" 'BEGIN {printf "%.4f", (a - b) * k}')"
    figures[$1,x,$p]+=" $(awk -v a="$(cpu "${xvfb[$p]}")" -v b="${before_x[$i]}" -v k="$scale" 'BEGIN {printf "%.4f", (a - b) * k}')"
    figures[$1,wakes,$p]+=" $(awk -v a="$(wakes "${pid[$p]}")" -v b="${before_w[$i]}" -v s="$seconds" 'BEGIN {printf "%.1f", (a - b) / s}')"
    i=$((i + 1))
  done
  figures[$1,load]+=" $(load)"
}
figure() { tr ' ' '\n' <<<"${figures[$1]:-}" | grep . | median; }

# Five starts of every program (and feh), interleaved, one program at a time
# so that they do not contend with each other; adds the milliseconds to
# "first,<program>". feh shows the picture as vulqa first shows it, a PNG of
# the window's size ($1), on vulqa's X server.
first_pictures() {
  local p starters=("${programs[@]}")
  if [[ -n $feh_dir ]]; then
    "$build/vulqa-convert" "$build/vulqa.v" "$feh_dir/picture.png" --at 0 --size "$1" >/dev/null
    display[feh]=${display[vulqa]}
    cycling_command[feh]="feh --title vulqa-feh picture.png"
    starters+=(feh)
  fi
  for _ in 1 2 3 4 5; do
    for p in "${starters[@]}"; do
      start "$p" "${cycling_command[$p]:-${still_command[$p]}}"
      figures[first,$p]+=" $first_ms"
      kill "${pid[$p]}" 2>/dev/null || true
      await_end "${pid[$p]}" "$p"
      unset "pid[$p]"
    done
    figures[first,load]+=" $(load)"
  done
}

row() {  # label, key of the figures, goal (same, floor, minimal or a number), goal text
  local p values=() load_key=${2%%,*}
  for p in "${programs[@]}"; do values+=("$(figure "$2,$p")"); done
  local vulqa=${values[0]} minimal=${values[-3]} floor=${values[-2]} same=${values[-1]} before=
  [[ -n $baseline ]] && before=${values[1]}
  awk -v label="$1" -v all="${values[*]}" -v v="$vulqa" -v b="$before" -v m="$minimal" -v f="$floor" -v s="$same" \
      -v goal="${3:-}" -v text="${4:-}" -v load="$(figure "$load_key,load")" 'BEGIN {
    line = sprintf("%-26s", label)
    n = split(all, a, " ")
    for (i = 1; i <= n; ++i) line = line sprintf(a[i] >= 100 ? " %9.0f" : " %9.3f", a[i])
    line = line sprintf(" %8.2fx %8.2fx", m > 0 ? v / m : 0, f > 0 ? v / f : 0)
    if (b != "") line = line sprintf(" %8.2fx", f > 0 ? b / f : 0)
    line = line sprintf(" %8.2fx", s > 0 ? v / s : 0)
    ok = goal == "" ? "" : \
         goal == "same" ? (v <= 1.05 * s ? "ok" : "OVER") : \
         goal == "floor" ? (v <= 1.05 * f ? "ok" : "OVER") : \
         goal == "minimal" ? (v <= m ? "ok" : "OVER") : (v <= goal + 0 ? "ok" : "OVER")
    line = line sprintf("   load %5.2f", load)
    if (text != "") line = line sprintf("   %-16s %s", text, ok)
    print line }'
}

echo "window_bench: ${runs} x ${seconds} s per figure, CPU time; programs: ${programs[*]}"
first_size=1
for size in $sizes; do
  width=${size%x*} height=${size#*x}
  figures=()
  for p in "${programs[@]}"; do start_x "$p" "$((width + 160))x$((height + 120))"; done

  # The still picture: vulqa waits for its first key, the yardsticks draw once.
  for p in "${programs[@]}"; do start "$p" "${still_command[$p]}"; done
  sleep 0.5
  measure still
  # The cycling.
  for p in "${programs[@]}"; do
    if [[ -n ${cycling_command[$p]:-} ]]; then
      stop "$p" q
      start "$p" "${cycling_command[$p]}"
    else
      key "$p" a
    fi
  done
  sleep 0.5
  for _ in $(seq "$runs"); do measure cycling; done
  for p in "${programs[@]}"; do figures[peak,$p]=$(peak_mb "${pid[$p]}"); done
  figures[peak,load]=$(load)
  for p in "${programs[@]}"; do stop "$p" "$([[ -n ${cycling_command[$p]:-} ]] && echo q || echo b)"; done
  ((first_size)) && first_pictures "$size"
  for p in "${programs[@]}"; do kill "${xvfb[$p]}" 2>/dev/null || true; wait "${xvfb[$p]}" 2>/dev/null || true; done
  xvfb=()

  echo
  header=$(printf "%-26s" "$width x $height")
  for p in "${programs[@]}"; do header+=$(printf " %9s" "$p"); done
  header+=$(printf " %9s %9s" "/minimal" "/floor")
  [[ -n $baseline ]] && header+=$(printf " %9s" "before/fl")
  header+=$(printf " %9s" "/same")
  echo "$header              goal"
  row "CPU s/10 s, cycling" cycling same "<= 1.05x same"
  row "  its X server" cycling,x same "<= 1.05x same"
  row "  wakes/s" cycling,wakes same "<= 1.05x same"
  row "CPU s/10 s, still" still 0.05 "<= 0.05 s"
  row "  its X server" still,x
  row "  wakes/s" still,wakes
  if [[ $size == 640x480 ]]; then
    row "peak memory, MB" peak 16 "<= 16 MB"
  else
    row "peak memory, MB" peak
  fi
  if ((first_size)); then
    row "first picture, ms" first 60 "<= 60 ms"
    if [[ -n $feh_dir ]]; then
      awk -v v="$(figure first,vulqa)" -v m="$(figure first,minimal)" -v f="$(figure first,floor)" \
          -v h="$(figure first,feh)" -v load="$(figure first,load)" 'BEGIN {
        printf "%-26s %9.3f   vulqa %.2fx, minimal %.2fx, floor %.2fx of it   load %5.2f   %-16s %s\n",
               "  feh", h, v / h, m / h, f / h, load, "<= 1.2x feh", v <= 1.2 * h ? "ok" : "OVER" }'
    fi
  fi
  first_size=0
done
