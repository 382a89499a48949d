#!/usr/bin/env bash
# The scripts in tools/ and bench/ answer -h and --help with their usage on
# standard output and exit 0, and take an option they do not know as a
# usage error: the usage on standard error, exit 2. Neither starts any work:
# every program the scripts do their work with is a stub on PATH that notes
# it was run, and none may be. And the README's word on what the scripts
# make and run.
#   scripts_test.sh SOURCE_DIR
set -euo pipefail
export LC_ALL=C.UTF-8
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  printf 'FAILED: %s\n' "$*" >&2
  failed=1
}

scripts=(
  tools/build-package tools/build-web tools/fuzz tools/install-deps tools/make-pictures
  tools/test tools/test-package tools/uninstall
  bench/same_frames.sh bench/terminal_cpu.sh bench/terminal_graphics.sh bench/web_bench.sh
  bench/web_floors.sh bench/window_bench.sh
)
stubbed=(
  apt-get dpkg-query npm node cmake ninja ctest cpack emcmake dpkg-buildflags lintian debootstrap chroot
  clang++-16 python3 Xvfb xterm kitty tmux xdotool xdpyinfo import identify compare convert fc-list retroarch
  chromium strace
)
mkdir "$work/stubs"
for program in "${stubbed[@]}"; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/ran"\nexit 1\n' "$program" "$work" > "$work/stubs/$program"
  chmod +x "$work/stubs/$program"
done

# answer SCRIPT ARGS...: runs it with the stubs first on PATH, from a
# folder of its own; its output in $work/out and $work/err, its exit code
# in $status.
answer() {
  rm -f "$work/ran"
  (
    cd "$work"
    PATH=$work/stubs:$PATH timeout 60 "$source/$1" "${@:2}" > "$work/out" 2> "$work/err"
  ) && status=0 || status=$?
}

for script in "${scripts[@]}"; do
  [[ -x $source/$script ]] || { fail "$script is not an executable file"; continue; }
  for help in --help -h; do
    answer "$script" "$help"
    ((status == 0)) || fail "$script $help: exit code $status, not 0 (stderr: $(head -c 300 "$work/err"))"
    [[ $(head -n 1 "$work/out") == "Usage: $script"* ]] ||
      fail "$script $help: the first line is not \"Usage: $script ...\": $(head -n 1 "$work/out")"
    [[ ! -s $work/err ]] || fail "$script $help wrote to standard error: $(head -c 300 "$work/err")"
    [[ ! -e $work/ran ]] || fail "$script $help started work: $(tr '\n' ';' < "$work/ran" | head -c 300)"
  done
  for wrong in --no-such-option -Z; do
    answer "$script" "$wrong"
    ((status == 2)) || fail "$script $wrong: exit code $status, not 2"
    grep -q "^Usage: $script" "$work/err" || fail "$script $wrong: no usage on standard error"
    [[ ! -s $work/out ]] || fail "$script $wrong wrote to standard output: $(head -c 300 "$work/out")"
    [[ ! -e $work/ran ]] || fail "$script $wrong started work: $(tr '\n' ';' < "$work/ran" | head -c 300)"
  done
done

# A build folder tools/make-pictures cannot use is refused before any work,
# in one line that names the folder and says what to do: build it, and for
# the libretro core, install what it is built with.
mkdir "$work/no-core"
touch "$work/no-core/vulqa" "$work/no-core/vulqa-convert" "$work/no-core/vulqa.v"
while IFS='|' read -r folder says; do
  answer tools/make-pictures "$folder"
  ((status == 1)) || fail "make-pictures $folder: exit code $status, not 1"
  [[ $(wc -l < "$work/err") == 1 && $(cat "$work/err") == "make-pictures: "*"$says"* ]] ||
    fail "make-pictures $folder does not say \"$says\" in one line: $(head -c 300 "$work/err")"
  [[ ! -e $work/ran ]] || fail "make-pictures $folder started work: $(tr '\n' ';' < "$work/ran" | head -c 300)"
done <<CASES
$work/absent|$work/absent is no build folder: build first (cmake -S $source -B $work/absent -G Ninja && ninja -C $work/absent)
$work/no-core|$work/no-core/vulqa_libretro.so is missing: the core is built where retroarch-dev and unifont are installed (tools/install-deps), then cmake -S $source -B $work/no-core -G Ninja && ninja -C $work/no-core
CASES

# What the README says of the scripts: the recording at its top is captioned
# with the command tools/make-pictures makes it with, and the web page is
# served on this machine alone.
seconds=$(sed -n 's/^record_seconds=\([0-9.]*\)$/\1/p' "$source/tools/make-pictures")
size=$(sed -n 's/^record_size=\([0-9x]*\)$/\1/p' "$source/tools/make-pictures")
[[ -n $seconds && -n $size ]] || fail "tools/make-pictures names no record_seconds or record_size"
caption=$(grep -A2 'docs/pictures/cycling.webp)' "$source/README.md" | grep -F '*The cycling' || true)
[[ $caption == *"\`vulqa-convert vulqa.v cycling.webp --seconds $seconds --size $size\`"* ]] ||
  fail "the README's caption of cycling.webp is not make-pictures' command (--seconds $seconds --size $size): $caption"
while IFS= read -r line; do
  [[ $line == *"--bind 127.0.0.1"* ]] || fail "the README serves the page on every address: $line"
done < <(grep 'http\.server' "$source/README.md")
exit $failed
