#!/usr/bin/env bash
# Measures the web page beside the native window:
#   - CPU seconds per 10 s of the still picture and of the cycling: the page in
#     headless chromium (all its processes together, software compositing) and
#     bench/minimal_page.html (the least a page does for the same frames), each
#     in a browser of its own, both at once (medians of RUNS periods); and
#     vulqa in a window on an 800 x 600 X server of its own (Xvfb), alone and
#     with the X server's share, all showing the picture at 640 x 480;
#   - time from navigation to the first picture of both pages, to one end
#     point (the centre of the canvas no longer black; medians of 11 loads
#     each, interleaved), on a first visit (nothing kept from before) and on
#     a visit again (the page's service worker keeping its files), beside the
#     native window's time from start to its first picture (the centre of
#     the window no longer black);
#   - the load average beside each figure;
#   - the size of the .wasm and the JavaScript (vulqa.js, page.js, and
#     index.html with the page's style inside), plain and gzipped; and the site's
#     parts gzipped: the page (its markup, style, scripts and the presenter's
#     WebAssembly), with the converter for photos (which the page loads on
#     the first photo) within 150 KB, and the quantizer aside.
# Both pages come from one server that sends no Last-Modified, as the
# browser tests' does; LAST_MODIFIED=1 has it send one for every file, to
# both pages alike (the browser then keeps and revalidates what it loaded).
# Usage: bench/web_bench.sh [BUILD_DIR [SITE_DIR]]
#   (default build and build-web/site; build with ninja and tools/build-web first)
set -euo pipefail
export LC_ALL=C.UTF-8
usage() {
  cat <<'USAGE'
Usage: bench/web_bench.sh [BUILD_DIR [SITE_DIR]]
Measures the web page in headless chromium beside the native window, from
BUILD_DIR (default build) and SITE_DIR (default build-web/site).
SECONDS_PER_RUN (default 10) sets each measurement's length, RUNS (default
3) the number of periods of the cycling; LAST_MODIFIED=1 serves both pages
with a Last-Modified for every file.
USAGE
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
(($# <= 2)) || { usage >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
site=$(cd "${2:-build-web/site}" && pwd)
seconds=${SECONDS_PER_RUN:-10}
runs=${RUNS:-3}
for tool in Xvfb xdotool xdpyinfo node gzip; do
  command -v "$tool" >/dev/null || { echo "web_bench: $tool is missing (tools/install-deps)" >&2; exit 1; }
done
for file in "$build/vulqa" "$build/first_picture" "$build/vulqa.v" "$site/vulqa.wasm" "$site/vulqa.js" "$site/page.js" "$site/index.html"; do
  [[ -e $file ]] || { echo "web_bench: $file is missing; build first" >&2; exit 1; }
done

xvfb_pid=
vulqa_pid=
cleanup() {
  [[ -n $vulqa_pid ]] && kill "$vulqa_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for n in $(seq 240 249); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
  Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  break
done
[[ -n $xvfb_pid ]] || { echo "web_bench: no free X display in :240-:249" >&2; exit 1; }
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
unset WAYLAND_DISPLAY

# The same way of measuring as bench/window_bench.sh: the scheduler's
# nanoseconds of every thread of the process.
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%.3f", ns / 1e9}'; }
measure() {
  local before after
  before=$(cpu "$1")
  sleep "$seconds"
  after=$(cpu "$1")
  awk -v a="$after" -v b="$before" -v s="$seconds" 'BEGIN {printf "%.3f", (a - b) * 10 / s}'
}
key() { xdotool search --pid "$1" | head -1 | xargs -I{} xdotool windowfocus --sync {} key "$2" 2>/dev/null || true; }

echo "web_bench: $seconds s per measurement; native window on $DISPLAY (800 x 600), page in headless chromium"
cd "$build"
read -r vulqa_pid native_first < <(VULQA_DISPLAY=window ./first_picture vulqa ./vulqa)
native_load=$(cut -d' ' -f1 /proc/loadavg)
sleep 0.5
native_still=$(measure "$vulqa_pid")
key "$vulqa_pid" a
sleep 0.5
x_before=$(cpu "$xvfb_pid")
native_cycling=$(measure "$vulqa_pid")
native_cycling_load=$(cut -d' ' -f1 /proc/loadavg)
x_cycling=$(awk -v a="$(cpu "$xvfb_pid")" -v b="$x_before" -v s="$seconds" 'BEGIN {printf "%.3f", (a - b) * 10 / s}')
key "$vulqa_pid" b
for _ in $(seq 100); do kill -0 "$vulqa_pid" 2>/dev/null || break; sleep 0.05; done
vulqa_pid=

declare -A web
while read -r name value; do web[$name]=$value; done < <(node "$root/bench/web_page.js" "$site" "$seconds" "$runs")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", (b > 0 ? a / b : 0)}'; }
printf "%-34s %10s %10s %10s %10s %10s   %s\n" "" page minimal page/min native "native+X" "load (pages; native)"
printf "%-34s %10s %10s %10s %10s %10s   %s\n" "CPU s per 10 s, cycling" "${web[cpu_cycling]}" "${web[minimal_cpu_cycling]}" \
  "$(ratio "${web[cpu_cycling]}" "${web[minimal_cpu_cycling]}")" "$native_cycling" \
  "$(awk -v a="$native_cycling" -v b="$x_cycling" 'BEGIN {printf "%.3f", a + b}')" "${web[load_cycling]}; $native_cycling_load"
printf "%-34s %10s %10s %10s %10s %10s   %s\n" "CPU s per 10 s, still" "${web[cpu_still]}" "" "" "$native_still" "" \
  "${web[load_still]}; $native_load"
printf "%-34s %10s %10s %10s %10s %10s   %s\n" "first picture, ms: first visit" "${web[first_picture_ms]}" \
  "${web[minimal_first_picture_ms]}" "$(ratio "${web[first_picture_ms]}" "${web[minimal_first_picture_ms]}")" \
  "$native_first" "" "${web[load_first]}; $native_load"
printf "%-34s %10s %10s %10s %10s %10s   %s\n" "first picture, ms: visit again" "${web[again_first_picture_ms]}" \
  "${web[again_minimal_first_picture_ms]}" "$(ratio "${web[again_first_picture_ms]}" "${web[again_minimal_first_picture_ms]}")" \
  "" "" "${web[load_again]}"
printf "%-34s %10s %10s\n" "frames per s, cycling" "${web[frames_per_s]}" "${web[minimal_frames_per_s]}"
printf "%-34s %10s   native speed: 8333\n" "cycling steps per s" "${web[steps_per_s]}"
printf "%-34s %10s\n" "machine runs per s, cycling" "${web[wakes_per_s]}"

total=0
total_gz=0
for file in vulqa.wasm vulqa.js page.js index.html; do
  plain=$(stat -c %s "$site/$file")
  gz=$(gzip -9c "$site/$file" | wc -c)
  total=$((total + plain))
  total_gz=$((total_gz + gz))
  printf "%-34s %10s %10s\n" "$file, bytes (plain, gzip -9)" "$plain" "$gz"
done
verdict=$([[ $total_gz -lt 300000 ]] && echo ok || echo OVER)
printf "%-34s %10s %10s   goal < 300000 gzipped: %s\n" "together" "$total" "$total_gz" "$verdict"

# The site's parts (a part whose files the site lacks counts what there is).
gzipped() {
  local sum=0 file
  for file in "$@"; do [[ -f $site/$file ]] && sum=$((sum + $(gzip -9c "$site/$file" | wc -c))); done
  echo "$sum"
}
page_gz=$(gzipped index.html page.js sw.js manifest.webmanifest vulqa.js vulqa.wasm)
convert_gz=$(gzipped convert.js convert.wasm)
printf "%-34s %10s\n" "the page, gzip -9" "$page_gz"
verdict=$([[ $((page_gz + convert_gz)) -le 153600 ]] && echo ok || echo OVER)
printf "%-34s %10s   budget <= 153600: %s\n" "  with the converter" "$((page_gz + convert_gz))" "$verdict"
printf "%-34s %10s\n" "the quantizer (image-q.mjs)" "$(gzipped image-q.mjs)"
