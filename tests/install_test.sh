#!/usr/bin/env bash
# The installed tree: cmake --install into a temporary prefix lists exactly
# the expected files; the manual pages lint clean; the bash completion parses
# and completes options and files by the endings vulqa-convert takes.
#   install_test.sh BUILD_DIR [LIBDIR]
# LIBDIR (lib, lib/x86_64-linux-gnu) is given when the build has the libretro
# core: then the core and its information file are installed too.
set -euo pipefail
export LC_ALL=C.UTF-8
build=$1
libdir=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # check WHAT EXPECTED ACTUAL
  if [[ $2 != "$3" ]]; then
    printf 'FAILED: %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3" >&2
    failed=1
  fi
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
files=$(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')
expected=(./bin/vulqa ./bin/vulqa-convert ./share/bash-completion/completions/vulqa-convert
  ./share/doc/vulqa/README.md ./share/man/man1/vulqa-convert.1 ./share/man/man1/vulqa.1 ./share/vulqa/vulqa.v)
[[ -z $libdir ]] || expected+=("./$libdir/libretro/vulqa_libretro.so" ./share/libretro/info/vulqa_libretro.info)
check "installed files" "$(printf '%s\n' "${expected[@]}" | sort | tr '\n' ' ')" "$files"
[[ -x $prefix/bin/vulqa && -x $prefix/bin/vulqa-convert ]] || { echo "FAILED: programs not executable" >&2; failed=1; }
cmp -s "$build/vulqa.v" "$prefix/share/vulqa/vulqa.v" || { echo "FAILED: the sample differs" >&2; failed=1; }
if [[ -n $libdir ]]; then
  info=$prefix/share/libretro/info/vulqa_libretro.info
  for want in 'display_name = "vulqa"' 'corename = "vulqa"' 'supported_extensions = "v"'; do
    grep -qxF "$want" "$info" || { echo "FAILED: the core's information file lacks $want" >&2; failed=1; }
  done
  grep -q '@[A-Z_]*@' "$info" && { echo "FAILED: the core's information file has unfilled @...@" >&2; failed=1; }
  # Only the entry points leave the core.
  exported=$(nm -D --defined-only "$prefix/$libdir/libretro/vulqa_libretro.so" | awk '{print $3}' | grep -cv '^retro_' || true)
  check "symbols of the core other than retro_*" 0 "$exported"
fi

for page in vulqa vulqa-convert; do
  man=$prefix/share/man/man1/$page.1
  check "mandoc -T lint $page.1" "" "$(mandoc -T lint "$man" 2>&1)"
  check "groff -ww -z $page.1" "" "$(groff -ww -z -man "$man" 2>&1)"
  grep -q '@[A-Z_]*@' "$man" && { echo "FAILED: $page.1 has unfilled @...@" >&2; failed=1; }
  # Every section the manual is to have.
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES; do
    grep -qx ".SH $section" "$man" || { echo "FAILED: $page.1 has no $section" >&2; failed=1; }
  done
done
# The program's own variables, all documented.
for variable in VULQA_DISPLAY VULQA_TERMINAL_GRAPHICS COLORTERM DISPLAY WAYLAND_DISPLAY; do
  grep -q "$variable" "$prefix/share/man/man1/vulqa.1" || { echo "FAILED: vulqa.1 lacks $variable" >&2; failed=1; }
done
# The whole table of exit codes, as the README has it.
for code in 0 2 3 4 5 100 255 1; do
  grep -qx "\\\\fB$code\\\\fR" "$prefix/share/man/man1/vulqa.1" || { echo "FAILED: vulqa.1 lacks exit status $code" >&2; failed=1; }
done

completion=$prefix/share/bash-completion/completions/vulqa-convert
bash -n "$completion" || failed=1
mkdir "$work/files" "$work/files/folder"
touch "$work/files/"{a.v,b.png,c.JPG,d.gif,e.webp,f.mp4,g.txt}
complete_line() {  # the words of a command line whose last word is being completed
  (
    cd "$work/files"
    source /usr/share/bash-completion/bash_completion
    source "$completion"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _vulqa_convert vulqa-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
  )
}
check "vulqa-convert --f" "--fit --force " "$(complete_line vulqa-convert --f)"
check "vulqa-convert --fit c" "contain cover " "$(complete_line vulqa-convert --fit c)"
check "the input" "a.v b.png c.JPG folder " "$(complete_line vulqa-convert '')"
check "the output" "a.v b.png d.gif e.webp f.mp4 folder " "$(complete_line vulqa-convert --fit cover a.v '')"
check "after both" "" "$(complete_line vulqa-convert a.v b.png '')"
exit $failed
