#!/usr/bin/env bash
# Shows that floor_xshm --seams draws vulqa's frames: at each window size, on
# an X server of its own, bench/window_shots prints the hash of vulqa's window
# as the X server holds it at the still picture and at fixed steps of the
# cycling, and floor_xshm --seams --step N prints the hash of its own window
# at the same steps; every line must be the same.
# Usage: bench/same_frames.sh [BUILD_DIR]  (default build; it needs vulqa.v)
# Environment: SIZES (default "640x480 1280x960 2560x1920").
# Exit codes: 0 every frame alike, 1 a frame differs or a program failed, 2 usage.
set -euo pipefail
export LC_ALL=C.UTF-8
usage() {
  cat <<'USAGE'
Usage: bench/same_frames.sh [BUILD_DIR]
Compares the hashes of vulqa's window (window_shots) and floor_xshm --seams at
the same cycling steps, on an X server of its own for each size in SIZES
(default "640x480 1280x960 2560x1920"), from BUILD_DIR (default build).
USAGE
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
(($# <= 1)) || { usage >&2; exit 2; }
unset WAYLAND_DISPLAY
build=$(cd "${1:-build}" && pwd)
for file in window_shots floor_xshm vulqa.v; do
  [[ -e $build/$file ]] || { echo "same_frames: $build/$file is missing; build first" >&2; exit 1; }
done
source "$(dirname "${BASH_SOURCE[0]}")/../tools/lib/xvfb.sh"
trap xvfb_stop EXIT
export VULQA_DISPLAY=window SDL_VIDEODRIVER=x11
status=0
for size in ${SIZES:-640x480 1280x960 2560x1920}; do
  width=${size%x*} height=${size#*x}
  # A screen a little larger than the window, so that the window opens at this size.
  xvfb_start "$((width + 160))x$((height + 120))x24"
  vulqa_lines=$(cd "$build" && ./window_shots vulqa.v)
  floor_lines=
  while read -r _ what n _; do
    [[ $what == still ]] && n=0
    floor_lines+=$(cd "$build" && ./floor_xshm --seams --step "$n" <&-)$'\n'
  done <<<"$vulqa_lines"
  if [[ ${floor_lines%$'\n'} == "$vulqa_lines" ]]; then
    echo "same_frames: $size: $(wc -l <<<"$vulqa_lines") frames alike"
  else
    echo "same_frames: $size: the frames differ (vulqa, then the floor):" >&2
    diff <(echo "$vulqa_lines") <(echo "${floor_lines%$'\n'}") >&2 || true
    status=1
  fi
  xvfb_stop
done
exit "$status"
