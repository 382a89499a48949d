#!/usr/bin/env bash
# The installed tree: cmake --install into a temporary prefix (not the one
# the build was configured with) lists exactly the expected files; the
# manual pages lint clean, name the sample where this install put it and
# read as text without stray markup; the README's pictures are there; the
# bash completion parses and completes options (short, long, --opt=value)
# and files by the endings vulqa-convert takes, and zsh's does too;
# tools/uninstall takes it all away again.
#   install_test.sh BUILD_DIR SOURCE_DIR [LIBDIR [WINDOW_LIBDIR]]
# LIBDIR (lib, lib/x86_64-linux-gnu) is given when the build has the libretro
# core: then the core and its information file are installed too;
# WINDOW_LIBDIR (the same, or "" for none) when it has SDL's window module,
# installed in WINDOW_LIBDIR/vulqa.
set -euo pipefail
export LC_ALL=C.UTF-8
build=$1
source_dir=$(cd "$2" && pwd)
libdir=${3:-}
window_libdir=${4:-}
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
  ./share/doc/vulqa/README.md ./share/doc/vulqa/changelog.gz ./share/doc/vulqa/copyright
  ./share/doc/vulqa/docs/pictures/cycling.webp ./share/doc/vulqa/docs/pictures/retroarch.png
  ./share/doc/vulqa/docs/pictures/terminal.png ./share/doc/vulqa/docs/pictures/window.png
  ./share/man/man1/vulqa-convert.1 ./share/man/man1/vulqa.1 ./share/vulqa/vulqa.v
  ./share/zsh/vendor-completions/_vulqa-convert)
[[ -z $libdir ]] || expected+=("./$libdir/libretro/vulqa_libretro.so" ./share/libretro/info/vulqa_libretro.info)
[[ -z $window_libdir ]] || expected+=("./$window_libdir/vulqa/vulqa-sdl-window.so")
check "installed files" "$(printf '%s\n' "${expected[@]}" | sort | tr '\n' ' ')" "$files"
[[ -x $prefix/bin/vulqa && -x $prefix/bin/vulqa-convert ]] || { echo "FAILED: programs not executable" >&2; failed=1; }
cmp -s "$build/vulqa.v" "$prefix/share/vulqa/vulqa.v" || { echo "FAILED: the sample differs" >&2; failed=1; }
if [[ -n $window_libdir ]]; then
  module=$prefix/$window_libdir/vulqa/vulqa-sdl-window.so
  [[ -x $module ]] && { echo "FAILED: the window module is executable" >&2; failed=1; }
  # The installed program finds it under this prefix, not the configured
  # one: SDL itself then says why no window opens at a display nobody answers at.
  for ((n = 190; ; ++n)); do [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break; done
  said=$(cd "$prefix/share/vulqa" && env -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER \
    LSAN_OPTIONS=print_suppressions=0:suppressions=$source_dir/tests/window_lsan.supp DISPLAY=:$n VULQA_DISPLAY=window \
    timeout 60 "$prefix/bin/vulqa" 2>&1 < /dev/null || true)
  [[ $said == "vulqa: cannot open a window: no video driver of SDL's could start (tried x11: "* ]] ||
    { echo "FAILED: the installed vulqa does not take its window module: $said" >&2; failed=1; }
fi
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
# Every picture the installed README shows is where its link leads.
while IFS= read -r link; do
  [[ -f $prefix/share/doc/vulqa/$link ]] || { echo "FAILED: the installed README shows $link, not installed" >&2; failed=1; }
done < <(grep -o '!\[[^]]*\]([^)]*)' "$prefix/share/doc/vulqa/README.md" | sed 's/.*](\(.*\))/\1/')
# The licence: Debian's machine-readable form, with the text of LICENSE.
copyright=$prefix/share/doc/vulqa/copyright
check "copyright's format" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$(head -n 1 "$copyright")"
check "copyright's licence text" "$(sed -n '/^Permission/,$p' "$source_dir/LICENSE")" \
  "$(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' | sed -n '/^Permission/,$p')"
check "the changelog's newest entry" "vulqa ($(sed -n 's/^project(vulqa VERSION \([^ ]*\) .*/\1/p' "$source_dir/CMakeLists.txt")) unstable; urgency=medium" \
  "$(gzip -dc "$prefix/share/doc/vulqa/changelog.gz" | head -n 1)"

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
# The sample (and SDL's window) where this install put it, not where the build
# was configured to.
vulqa_page=$prefix/share/man/man1/vulqa.1
for line in "\\fI$prefix/share/vulqa/vulqa.v\\fR" "cd $prefix/share/vulqa && vulqa" \
            ${window_libdir:+"\\fI$prefix/$window_libdir/vulqa/vulqa-sdl-window.so\\fR"}; do
  grep -qxF "$line" "$vulqa_page" || { echo "FAILED: vulqa.1 lacks the line $line" >&2; failed=1; }
done
# As a reader sees them: no markup of another language left standing (a
# word in _underscores_, a line ending in ++).
for page in vulqa vulqa-convert; do
  text=$(groff -man -T utf8 -P -cbou "$prefix/share/man/man1/$page.1")
  stray=$(grep -nE '(^|[[:space:]])_[^[:space:]_]|[^[:space:]_]_($|[[:space:]])|\+\+$' <<<"$text" || true)
  check "$page.1 as text, stray markup" "" "$stray"
  # An entry's tag is the one line after .TP: a tag that goes on (ends in a
  # comma) would put the rest of it in the entry's text.
  split=$(awk 'tag && /,$/ { print FNR ": " $0 } { tag = ($0 == ".TP") }' "$prefix/share/man/man1/$page.1")
  check "$page.1, a tag split over lines" "" "$split"
done
# entry TAG: the text of the vulqa.1 entry whose tag line is TAG, on one line.
# (\% in a tag only keeps a name from being hyphenated.)
entry() {
  TAG=$1 awk '{ line = $0; gsub(/\\%/, "", line) } line == ENVIRON["TAG"] { on = 1; next }
    on && /^\.(TP|SH|SS|PP)/ { exit } on { printf "%s ", $0 }' "$vulqa_page"
}
# Every value the terminal host takes for VULQA_TERMINAL_GRAPHICS: the names
# of the rows of its table of protocols, read from its code.
values=$(sed -n '/^const TerminalProtocol kProtocols\[\] = {/,/^};/p' "$source_dir/hosts/terminal/protocols.cpp" |
  grep -o '^    {"[a-z0-9]*"' | cut -d '"' -f 2)
[[ $(wc -w <<<"$values") -ge 2 ]] ||
  { echo "FAILED: no VULQA_TERMINAL_GRAPHICS values found in hosts/terminal/protocols.cpp" >&2; failed=1; }
for value in $values; do
  grep -qF "\\fB$value\\fR" <<<"$(entry '\fBVULQA_TERMINAL_GRAPHICS\fR')" ||
    { echo "FAILED: vulqa.1 does not give $value for VULQA_TERMINAL_GRAPHICS" >&2; failed=1; }
done
# The exit codes' causes, as the README's table gives them.
grep -q 'socket' <<<"$(entry '\fB5\fR')" || { echo "FAILED: vulqa.1's exit status 5 leaves out a socket" >&2; failed=1; }
grep -q 'X server' <<<"$(entry '\fB1\fR')" || { echo "FAILED: vulqa.1's exit status 1 leaves out a lost X server" >&2; failed=1; }
# An example that writes into a folder of the home makes that folder first.
for page in vulqa vulqa-convert; do
  missing=$(sed -n '/^\.SH EXAMPLES/,/^\.SH/p' "$prefix/share/man/man1/$page.1" | awk '
    /^mkdir \\-p / { for (i = 3; i <= NF; i++) made[$i] = 1; next }
    { while (match($0, /~\/[^ \/]+\//)) { folder = substr($0, RSTART, RLENGTH - 1)
        if (!(folder in made)) print folder; $0 = substr($0, RSTART + RLENGTH) } }')
  check "$page.1's examples, folders used before they are made" "" "$missing"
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
    COMP_WORDBREAKS=${COMP_WORDBREAKS:-$' \t\n"\'><=;|&(:'}
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_LINE=${COMP_LINE// = /=}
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
check "the short options" "-V -f -h -q " "$(complete_line vulqa-convert -)"
# bash splits --fit=c at the = into three words, as here.
check "vulqa-convert --fit=c" "contain cover " "$(complete_line vulqa-convert --fit = c)"
check "vulqa-convert --to=" "gif mp4 png v webp " "$(complete_line vulqa-convert --to = '')"
check "vulqa-convert --to w" "webp " "$(complete_line vulqa-convert a.v - --to w)"
check "the output after - as IN" "a.v b.png d.gif e.webp f.mp4 folder " "$(complete_line vulqa-convert - '')"
check "the output after --fit=cover" "a.v b.png d.gif e.webp f.mp4 folder " "$(complete_line vulqa-convert --fit = cover a.v '')"
# Every long option the command's help gives, and no other.
check "the long options against --help" \
  "$("$prefix/bin/vulqa-convert" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z]+' | grep -oE -- '--[a-z]+' | sort | tr '\n' ' ')" \
  "$(complete_line vulqa-convert --)"

# zsh's: filled in, it parses, and what it hands compsys's _arguments (a
# stand-in that prints each option description it is given): every option --help gives, the kinds
# for --to and the files by the endings taken.
zsh_completion=$prefix/share/zsh/vendor-completions/_vulqa-convert
grep -q '@[A-Z_]*@' "$zsh_completion" && { echo "FAILED: _vulqa-convert has unfilled @...@" >&2; failed=1; }
if command -v zsh >/dev/null; then
  zsh -n "$zsh_completion" || { echo "FAILED: _vulqa-convert does not parse" >&2; failed=1; }
  specs=$(zsh -f -c '_arguments() { print -rl -- "$@"; }; source "$1"' zsh "$zsh_completion")
  check "zsh: the long options against --help" \
    "$("$prefix/bin/vulqa-convert" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z]+' | grep -oE -- '--[a-z]+' | sort | tr '\n' ' ')" \
    "$(grep -oE -- '^(\([^)]*\))?--[a-z]+' <<<"$specs" | sed 's/^([^)]*)//' | sort | tr '\n' ' ')"
  check "zsh: the short options" "-V -f -h -q " "$(grep -oE -- '^(\([^)]*\))?-[a-zA-Z]\[' <<<"$specs" | sed 's/^([^)]*)//; s/\[$//' | sort | tr '\n' ' ')"
  check "zsh: --to's kinds" "--to=[the kind of OUT]:kind:(v png gif webp mp4)" "$(grep -- '^--to=' <<<"$specs")"
  check "zsh: the input" '1:input:_files -g "*.(#i)(v|png|jpg|jpeg|jpe)(-.)"' "$(grep '^1:' <<<"$specs")"
  check "zsh: the output" '2:output:_files -g "*.(#i)(v|png|gif|webp|mp4)(-.)"' "$(grep '^2:' <<<"$specs")"
else
  echo "FAILED: zsh is not installed (tools/install-deps installs it)" >&2
  failed=1
fi

# Uninstalled: no file left, and none of vulqa's own folders.
"$source_dir/tools/uninstall" "$build" >/dev/null || failed=1
check "left after tools/uninstall" "" "$(cd "$prefix" && find . \( -type f -o -type l -o -name vulqa \) | sort | tr '\n' ' ')"
# Installed again, with files of it already deleted by hand: their folders,
# vulqa's own and empty, go as well.
cmake --install "$build" --prefix "$prefix" >/dev/null
rm -f "$prefix/share/vulqa/vulqa.v" "$prefix/share/doc/vulqa/docs/pictures/"*
[[ -z $window_libdir ]] || rm -f "$prefix/$window_libdir/vulqa/vulqa-sdl-window.so"
"$source_dir/tools/uninstall" "$build" >/dev/null || failed=1
check "left after tools/uninstall of an install missing files" "" \
  "$(cd "$prefix" && find . \( -type f -o -type l -o -name vulqa -o -name pictures \) | sort | tr '\n' ' ')"
# A prefix given relative to the current folder: the manual names the
# sample by its full path, which a reader anywhere else can use.
mkdir "$work/here"
build_path=$(cd "$build" && pwd)
(cd "$work/here" && cmake --install "$build_path" --prefix relative >/dev/null)
for line in "\\fI$work/here/relative/share/vulqa/vulqa.v\\fR" "cd $work/here/relative/share/vulqa && vulqa"; do
  grep -qxF "$line" "$work/here/relative/share/man/man1/vulqa.1" ||
    { echo "FAILED: vulqa.1 installed under a relative prefix lacks the line $line" >&2; failed=1; }
done
"$source_dir/tools/uninstall" "$build" >/dev/null || failed=1
exit $failed
