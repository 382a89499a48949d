#!/usr/bin/env bash
# SDL's window is a module of its own: the program links no SDL2 (only the
# module does), and a program without the module, or with a broken one
# (STAND_INS: one whose SDL2 is not on the machine, one without the entry),
# says what is missing and what to do where SDL's window is wanted, with the
# exit code of any window that cannot open. Where vulqa installs it,
# relative to the program, the module is found. (That Xlib's window opens
# without the module, on a display, is window_e2e's.)
#   window_module_test.sh BUILD_DIR BINDIR LIBDIR FULL_LIBDIR LSAN_SUPPRESSIONS STAND_INS
# BINDIR and LIBDIR as the build installs them (bin, lib/x86_64-linux-gnu),
# FULL_LIBDIR the configured prefix's.
set -euo pipefail
export LC_ALL=C.UTF-8
build=$1 bindir=$2 libdir=$3 full_libdir=$4
export LSAN_OPTIONS=print_suppressions=0:suppressions=$5
stand_ins=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)  # as the kernel names the program's folder
failed=0
check() {  # check WHAT EXPECTED ACTUAL
  if [[ $2 != "$3" ]]; then
    printf 'FAILED: %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3" >&2
    failed=1
  fi
}
needed() { { readelf -d "$1" || true; } | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort | tr '\n' ' '; }

# The reading itself is checked on what must be there: libc in both, SDL2 in the module.
program_needs=$(needed "$build/vulqa")
module_needs=$(needed "$build/vulqa-sdl-window.so")
[[ " $program_needs" != *" libSDL2"* ]] || { echo "FAILED: vulqa itself needs SDL2: $program_needs" >&2; failed=1; }
[[ " $program_needs" == *" libc.so.6 "* ]] || { echo "FAILED: no libc.so.6 read among vulqa's NEEDED: $program_needs" >&2; failed=1; }
[[ " $module_needs" == *" libSDL2-2.0.so.0 "* ]] || { echo "FAILED: the module needs no libSDL2: $module_needs" >&2; failed=1; }

# A display nobody answers at: no window of any kind can open there, and
# the line has nothing to add about DISPLAY being unset.
for ((n = 170; ; ++n)); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break
done
run() {  # run [VARIABLE=VALUE...]: the copy in $work, its exit code and standard error
  local status=0
  (cd "$work" && env -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER -u SDL_RENDER_DRIVER \
    DISPLAY=:$n VULQA_DISPLAY=window "$@" timeout 60 "$work/$bindir/vulqa" < /dev/null > "$work/out" 2> "$work/err") ||
    status=$?
  echo "$status $(cat "$work/err")"
}
mkdir -p "$work/$bindir"
cp "$build/vulqa" "$work/$bindir/"
cp "$build/vulqa.v" "$work/"

# Without the module, SDL's window asked for by name.
check "SDL's window without the module" \
  "1 vulqa: cannot open a window: the window module vulqa-sdl-window.so is missing (looked in $work/$bindir, $work/$libdir/vulqa, $full_libdir/vulqa): reinstall vulqa" \
  "$(run SDL_VIDEODRIVER=x11)"
check "standard output without the module" "" "$(cat "$work/out")"

# Broken modules beside the program, where it looks first.
cp "$stand_ins/window_module_needs_absent_sdl.so" "$work/$bindir/vulqa-sdl-window.so"
check "a module whose SDL2 is not installed" \
  "1 vulqa: cannot open a window: SDL2 is not installed: install libsdl2-2.0-0 (libSDL2-vulqa-absent.so: cannot open shared object file: No such file or directory)" \
  "$(run SDL_VIDEODRIVER=x11)"
cp "$stand_ins/window_module_without_entry.so" "$work/$bindir/vulqa-sdl-window.so"
check "a module without the entry" \
  "1 vulqa: cannot open a window: the window module $work/$bindir/vulqa-sdl-window.so has no vulqa_open_sdl_window: reinstall vulqa" \
  "$(run SDL_VIDEODRIVER=x11)"
rm "$work/$bindir/vulqa-sdl-window.so"

# Installed beside it as the build installs it: the module is loaded, and
# it is SDL that cannot reach the display (nor, after x11, the drivers this
# machine may have).
mkdir -p "$work/$libdir/vulqa"
cp "$build/vulqa-sdl-window.so" "$work/$libdir/vulqa/"
expected="1 vulqa: cannot open a window: no video driver of SDL's could start (tried x11: no X server answers at DISPLAY=\":$n\""
got=$(run)
check "SDL's window with the module where it is installed" "$expected" "${got:0:${#expected}}"

# Too few descriptors left to open even the module (the signal pipe is
# given up, and one is kept for the picture): the limit is what to change,
# not the install. Only the standard descriptors are open, whatever the
# test runner leaves open; the sanitizers need descriptors of their own.
if ! ldd "$build/vulqa" 2>/dev/null | grep -q 'libasan\|libubsan'; then
  # shellcheck disable=SC2016  # expanded by the inner shell
  only_standard='for fd in /proc/$$/fd/*; do fd=${fd##*/}; ((fd <= 2)) || eval "exec $fd>&-"; done; exec "$@"'
  check "the module with too few descriptors" \
    "1 vulqa: cannot open a window: the window module $work/$libdir/vulqa/vulqa-sdl-window.so cannot be loaded: too many files are open at once (the limit is 4): raise the limit with ulimit -n" \
    "$(run bash -c "$only_standard" bash prlimit --nofile=4:4)"
fi

exit "$failed"
