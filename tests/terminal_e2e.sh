#!/usr/bin/env bash
# The real program in a real terminal: a tmux server of its own (private
# socket folder) runs an interactive shell, the test types at it and reads
# the screen back. Every wait is a poll bounded in seconds that says what it
# waited for.
#
#   terminal_e2e.sh CASE VULQA PICTURE
set -euo pipefail
# The screen is read back as UTF-8 (half blocks are counted as characters),
# whatever locale the machine has; the shell in the terminal, and vulqa in
# it, get no locale at all, as on a fresh machine.
export LC_ALL=C.UTF-8
source "$(dirname "$0")/../tools/lib/tmux.sh"

case_name=$1
vulqa=$(realpath "$2")
picture=$(realpath "$3")

work=$(mktemp -d)
tmux_private e2e "$work"
trap tmux_stop EXIT

screen() { pane_text e2e; }
colours() { t capture-pane -p -e -t e2e; }
row() { screen | sed -n "$1p" | sed 's/[[:space:]]*$//'; }
cursor_shown() { t display -p -t e2e '#{cursor_flag}'; }
# What has scrolled off the top of the pane, oldest first.
history() { t capture-pane -p -S - -E -1 -t e2e; }
fail() {
  echo "FAIL ($case_name): $*" >&2
  echo "--- the terminal ---" >&2
  screen >&2 || true
  exit 1
}

# Waits for a shell condition, up to 30 s: generous, for a loaded machine.
wait_for() {
  wait_until 30 "$1" "${*:2}" 2>/dev/null || fail "gave up after 30 s waiting for $1"
}

expect_row() {
  local n=$1 want=$2 got
  got=$(row "$n")
  [[ $got == "$want" ]] || fail "row $n is \"$got\", expected \"$want\""
}

# The picture is up, whole, and the program waits for a key: the cursor is
# hidden, half-block cells fill the screen, and it looks the same twice in a
# row (tmux may show a frame it has only read in part).
same_twice() {
  local first
  first=$(colours)
  sleep 0.1
  [[ $(colours) == "$first" ]]
}
wait_picture() {
  wait_for "the whole picture" '[[ $(cursor_shown) == 0 ]] && screen | grep -q "▀" && same_twice'
}

# The colours move by themselves: two looks at the screen differ.
wait_cycling() {
  local before
  before=$(colours)
  wait_for "the colours to cycle" '[[ $(colours) != "$before" ]]'
}

# The user's way through: the picture, a key to start the cycling, a second
# key to end it, which is then typed at the prompt below the credit line.
show_and_end_by_keys() {
  wait_picture
  t send-keys -t e2e a
  wait_cycling
  t send-keys -t e2e b
  wait_for "the prompt" '[[ $(row 2) == "[0]\$ b" ]]'
  expect_row 1 "Compiled By QUARVELTIX For VULQA 95"
}

run() { t send-keys -t e2e -l "$1" && t send-keys -t e2e Enter; }

if [[ $case_name == forced-without-terminal ]]; then
  # Asked for by name with no terminal to draw on: a clear error, exit code 1.
  status=0
  (cd "$work" && cp "$picture" vulqa.v && VULQA_DISPLAY=terminal "$vulqa" < /dev/null > out 2> err) || status=$?
  [[ $status == 1 ]] || fail "exit code $status, expected 1"
  grep -q "VULQA_DISPLAY=terminal needs standard output to be a terminal" "$work/err" || fail "error: $(cat "$work/err")"
  [[ ! -s $work/out ]] || fail "wrote to standard output: $(cat "$work/out")"
  echo "ok ($case_name)"
  exit 0
fi

if [[ $case_name == few-descriptors ]] && ldd "$vulqa" 2>/dev/null | grep -q libubsan; then
  # UBSan probes memory through a pipe of its own, which this limit forbids too.
  echo "skipped ($case_name): the sanitizers need descriptors of their own"
  exit 77
fi

if [[ $case_name == closed-input ]]; then
  # A closed standard input is an ended one: the break key, at once.
  status=0
  (cd "$work" && cp "$picture" vulqa.v && VULQA_DISPLAY=none timeout 20 "$vulqa" <&- > out 2> err) || status=$?
  [[ $status == 255 ]] || fail "exit code $status, expected 255 (124: still waiting after 20 s)"
  [[ $(cat "$work/out") == "^C" ]] || fail "standard output: $(cat "$work/out")"
  [[ ! -s $work/err ]] || fail "error: $(cat "$work/err")"
  echo "ok ($case_name)"
  exit 0
fi

mkdir "$work/picture" "$work/empty"
cp "$picture" "$work/picture/vulqa.v"
t -f /dev/null new-session -d -x 80 -y 24 -s e2e -c "$work/picture" \
  "env -i PATH='$PATH' HOME='$work' HISTFILE= TERM=tmux-256color COLORTERM=truecolor PS1='[\$?]\$ ' bash --norc --noprofile"
wait_for "the shell" '[[ $(row 1) == "[0]\$" ]]'

case $case_name in
  normal)
    # The user's way: a key starts the cycling, a second ends it and is typed
    # at the prompt; the terminal's modes are as before, and its history
    # holds what the shell showed before, and no part of the picture.
    run "seq 1 30; stty -g > '$work/before'; '$vulqa'; stty -g > '$work/after'"
    show_and_end_by_keys
    history | grep -qx 30 || fail "what the shell showed before is gone from the history"
    ! history | grep -q '[▀▄]' || fail "part of the picture is in the history: $(history | grep -c '[▀▄]') rows"
    [[ $(cursor_shown) == 1 ]] || fail "the cursor is still hidden"
    wait_for "the modes to be read back" '[[ -s $work/after ]]'
    cmp -s "$work/before" "$work/after" || fail "stty -g was $(cat "$work/before"), is $(cat "$work/after")"
    ;;

  no-picture)
    # The program's report as it wrote it, then on a line of its own (wrapped
    # at the terminal's width) which file is missing where, and what to do.
    run "cd '$work/empty' && '$vulqa'"
    lines() { t capture-pane -p -J -t e2e | sed 's/[[:space:]]*$//'; }
    wait_for "the prompt" '[[ $(lines | sed -n 3p) == "[2]\$" ]]'
    [[ $(row 1) =~ ^Runtime\ error\ 002\ at\ [0-9A-F]{4}:[0-9A-F]{4}\.$ ]] || fail "row 1 is \"$(row 1)\""
    hint="vulqa: there is no vulqa.v in $work/empty: make one there with vulqa-convert IMAGE vulqa.v (IMAGE a JPEG or PNG file)"
    [[ $(lines | sed -n 2p) == "$hint"* ]] || fail "line 2 is \"$(lines | sed -n 2p)\", expected \"$hint...\""
    [[ $(cursor_shown) == 1 ]] || fail "the cursor is still hidden"
    # Standard error into a file (a script that reads it): the report alone,
    # on a screen of its own (the last one moved up into the scrollback).
    run "'$vulqa' 2> '$work/err'"
    wait_for "the prompt right below the report" '[[ $(lines | sed -n 2p) == "[2]\$" ]]'
    [[ ! -s $work/err ]] || fail "standard error, not a terminal, got: $(cat "$work/err")"
    # Started in a folder deleted under the shell: there is no name to give,
    # and the line says why.
    run "clear; mkdir '$work/gone' && cd '$work/gone' && rmdir '$work/gone' && '$vulqa'"
    wait_for "the prompt after the deleted folder's run" '[[ $(lines | sed -n 3p) == "[2]\$" ]]'
    gone="vulqa: there is no vulqa.v: the folder vulqa was started in has been deleted; cd to a folder that holds one"
    [[ $(lines | sed -n 2p) == "$gone"* ]] || fail "line 2 is \"$(lines | sed -n 2p)\", expected \"$gone...\""
    ;;

  break-still)
    run "'$vulqa'"
    wait_picture
    t send-keys -t e2e C-c
    wait_for "the prompt" '[[ $(row 2) == "[255]\$" ]]'
    [[ $(row 1) == "^C"* ]] || fail "row 1 does not start with ^C: \"$(row 1)\""
    ! screen | grep -q Compiled || fail "the credit line was written"
    ;;

  break-cycling)
    run "'$vulqa'"
    wait_picture
    t send-keys -t e2e a
    wait_cycling
    t send-keys -t e2e C-c
    wait_for "the prompt" '[[ $(row 3) == "[255]\$" ]]'
    expect_row 1 "Compiled By QUARVELTIX For VULQA 95"
    expect_row 2 "^C"
    ;;

  arrow)
    # An arrow leaves its second half waiting: one step, then the closing,
    # with no second key.
    run "'$vulqa'"
    wait_picture
    t send-keys -t e2e Up
    wait_for "the prompt" '[[ $(row 2) == "[0]\$" ]]'
    expect_row 1 "Compiled By QUARVELTIX For VULQA 95"
    ;;

  signal-*)
    # Ended by a signal during the cycling: the modes as before, the cursor
    # shown, the picture taken away (not into the history), and the program
    # ended by that very signal. A plain sh between:
    # an interactive shell would mend the modes itself.
    signal=${case_name#signal-}
    cat > "$work/wrap.sh" <<EOF
ulimit -c 0
stty -g > "$work/before"
sh -c 'echo \$\$ > "$work/pid"; exec "$vulqa"'
echo \$? > "$work/status"
stty -g > "$work/after"
EOF
    run "sh '$work/wrap.sh'"
    wait_picture
    t send-keys -t e2e a
    wait_cycling
    kill "-$signal" "$(cat "$work/pid")"
    wait_for "the program to end" '[[ -s $work/after ]]'
    expected=$((128 + $(kill -l "$signal")))
    [[ $(cat "$work/status") == "$expected" ]] || fail "exit status $(cat "$work/status"), expected $expected"
    cmp -s "$work/before" "$work/after" || fail "stty -g was $(cat "$work/before"), is $(cat "$work/after")"
    [[ $(cursor_shown) == 1 ]] || fail "the cursor is still hidden"
    ! history | grep -q '[▀▄]' || fail "part of the picture is in the history: $(history | grep -c '[▀▄]') rows"
    ;;

  stop-burst)
    # Stops and continues back to back while cycling, then the normal way
    # out: the modes are those from before the program, whatever order the
    # handlers ran in. A plain sh between, as for the signals above.
    cat > "$work/wrap.sh" <<EOF
stty -g > "$work/before"
sh -c 'echo \$\$ > "$work/pid"; exec "$vulqa"'
echo \$? > "$work/status"
stty -g > "$work/after"
EOF
    run "sh '$work/wrap.sh'"
    wait_picture
    t send-keys -t e2e a
    wait_cycling
    pid=$(cat "$work/pid")
    for _ in $(seq 100); do kill -TSTP "$pid"; kill -CONT "$pid"; done
    # A stop may come after the last continue: go on, as fg would.
    state() { awk '{print $3}' "/proc/$pid/stat" 2>/dev/null; }
    wait_for "the program to run again" 'kill -CONT "$pid"; [[ $(state) != T ]]'
    wait_cycling
    t send-keys -t e2e b
    wait_for "the program to end" '[[ -s $work/after ]]'
    [[ $(cat "$work/status") == 0 ]] || fail "exit status $(cat "$work/status"), expected 0"
    cmp -s "$work/before" "$work/after" || fail "stty -g was $(cat "$work/before"), is $(cat "$work/after")"
    ;;

  few-descriptors)
    # Too few descriptors for the signal pipe: Ctrl-C at the key wait still breaks.
    run "(ulimit -n 4; exec '$vulqa')"
    wait_picture
    t send-keys -t e2e C-c
    wait_for "the prompt" '[[ $(row 2) == "[255]\$" ]]'
    [[ $(row 1) == "^C"* ]] || fail "row 1 does not start with ^C: \"$(row 1)\""
    ;;

  suspend)
    # Ctrl-Z gives the terminal back; fg draws the picture again and keys work.
    run "'$vulqa'"
    wait_picture
    t send-keys -t e2e C-z
    wait_for "the job to stop" 'screen | grep -q Stopped'
    [[ $(cursor_shown) == 1 ]] || fail "the cursor is hidden while stopped"
    run "clear; fg"
    show_and_end_by_keys
    ;;

  suspend-bg)
    # Sent on in the background after Ctrl-Z, it stops again before it draws
    # or reads anything, as any terminal program does: the shell's screen,
    # cursor and keys stay the shell's, and fg brings the picture back.
    run "'$vulqa'"
    wait_picture
    t send-keys -t e2e a
    wait_cycling
    t send-keys -t e2e C-z
    wait_for "the job to stop" 'screen | grep -q Stopped'
    run "jobs -p > '$work/pid'; clear; bg; echo > '$work/sent'"
    wait_for "the shell to send the job on" '[[ -s $work/sent ]]'
    pid=$(cat "$work/pid")
    state() { awk '{print $3}' "/proc/$pid/stat" 2>/dev/null; }
    wait_for "the program sent on in the background to stop again" '[[ $(state) == T ]]'
    ! screen | grep -q '[▀▄]' || fail "the picture is drawn over the shell's prompt"
    [[ $(cursor_shown) == 1 ]] || fail "the cursor is hidden at the shell's prompt"
    run "clear; fg"
    wait_for "the picture again" '[[ $(cursor_shown) == 0 ]] && screen | grep -q "▀"'
    wait_cycling
    t send-keys -t e2e b
    wait_for "the prompt" '[[ $(row 2) == "[0]\$ b" ]]'
    expect_row 1 "Compiled By QUARVELTIX For VULQA 95"
    ;;

  background)
    # Started with &, it stops before it draws or changes anything, as any
    # terminal program does; fg brings the picture and the keys work.
    run "'$vulqa' & echo \$! > '$work/pid'"
    wait_for "the program's number" '[[ -s $work/pid ]]'
    pid=$(cat "$work/pid")
    state() { awk '{print $3}' "/proc/$pid/stat" 2>/dev/null; }
    wait_for "the program started in the background to stop" '[[ $(state) == T ]]'
    [[ $(cursor_shown) == 1 ]] || fail "the cursor is hidden at the shell's prompt"
    ! screen | grep -q '[▀▄]' || fail "the picture is drawn over the shell's prompt"
    run "clear; fg"
    show_and_end_by_keys
    ;;

  suspend-resize)
    # A resize while stopped reaches the shell, not vulqa: fg draws the
    # picture at the size the terminal has then. At 40 x 12 that is 32
    # columns (5 to 36) at 4:3, the disc of 71 % about 23 cells wide on the
    # middle row and centred on column 20.5; drawn for 80 x 24 it would be
    # cut off, its centre far to the right.
    disc_cells() { screen | sed -n "$1p" | { grep -o '[▀▄]' || true; } | wc -l; }
    # The first and the last cell of the disc, added: twice its centre.
    disc_middle() {
      local line before after
      line=$(row "$1")
      before=${line%%[▀▄]*}
      after=${line##*[▀▄]}
      echo $((${#before} + 1 + ${#line} - ${#after}))
    }
    run "'$vulqa'"
    wait_picture
    t send-keys -t e2e C-z
    wait_for "the job to stop" 'screen | grep -q Stopped'
    t resize-window -t e2e -x 40 -y 12
    run "clear; fg"
    wait_for "the picture at 40 x 12" '(($(disc_cells 6) >= 18 && $(disc_cells 6) <= 28 && $(disc_middle 6) >= 37 && $(disc_middle 6) <= 45))'
    t send-keys -t e2e a b
    wait_for "the prompt" '[[ $(row 2) == "[0]\$ b" ]]'
    expect_row 1 "Compiled By QUARVELTIX For VULQA 95"
    ;;

  resize)
    # The picture is drawn anew at the new size, at 4:3: 64 of 80 columns at
    # 24 rows, 80 of 120 at 30 rows; the sample's disc spans 71 % of the width.
    disc_width() { screen | sed -n "$1p" | { grep -o '[▀▄]' || true; } | wc -l; }
    run "'$vulqa'"
    wait_picture
    (($(disc_width 12) >= 40 && $(disc_width 12) <= 50)) || fail "disc $(disc_width 12) cells wide at 80 x 24"
    t resize-window -t e2e -x 120 -y 30
    wait_for "the larger picture" '(($(disc_width 15) >= 52 && $(disc_width 15) <= 62))'
    t send-keys -t e2e a b
    wait_for "the prompt" '[[ $(row 2) == "[0]\$ b" ]]'
    expect_row 1 "Compiled By QUARVELTIX For VULQA 95"
    ;;

  shrink)
    # Made shorter while the picture shows, the terminal drops rows: those
    # below the cursor (tmux, xterm), else those at the top into its
    # history. After the end, the history holds what the shell showed
    # before, every line of it, and no part of the picture.
    run "seq 1 30; '$vulqa'"
    wait_picture
    t resize-window -t e2e -x 80 -y 12
    wait_for "the picture at 80 x 12" '(($(screen | wc -l) == 12)) && screen | sed -n 12p | grep -q "[▀▄ ]" && same_twice'
    t send-keys -t e2e a b
    wait_for "the prompt" '[[ $(row 2) == "[0]\$ b" ]]'
    ! history | grep -q '[▀▄]' || fail "part of the picture is in the history: $(history | grep -c '[▀▄]') rows"
    for n in 1 15 30; do
      history | grep -qx "$n" || fail "line $n of what the shell showed is gone from the history"
    done
    ;;

  huge)
    # A terminal that reports 65535 x 65535 cells (stty sets what the pane
    # reports): the program draws at most 640 x 240 cells in the middle,
    # which this 80 x 24 pane piles up at its edge, and ends as ever. The
    # bytes it wrote are kept to count its line feeds.
    t pipe-pane -t e2e -o "cat > '$work/bytes'"
    run "stty rows 65535 cols 65535; '$vulqa'; echo \"status=\$?\"; stty rows 24 cols 80"
    wait_for "the picture (the cursor hidden)" '[[ $(cursor_shown) == 0 ]]'
    t send-keys -t e2e a
    wait_cycling
    t send-keys -t e2e b
    wait_for "the program to end" 'screen | grep -q "^status="'
    screen | grep -q "^status=0$" || fail "$(screen | grep "^status=")"
    feeds=$(tr -cd '\n' < "$work/bytes" | wc -c)
    ((feeds <= 300)) || fail "$feeds line feeds written"
    ;;

  stale-display)
    # DISPLAY names an X server that is not there (a stale SSH session): no
    # window anyone could see, so the terminal is the screen.
    # (SDL is started and loads libdbus, which keeps its memory to the end:
    # the window suite's leak suppressions, for a sanitizer build.)
    n=150
    while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
    supp=$(realpath "$(dirname "$0")/window_lsan.supp")
    run "DISPLAY=:$n LSAN_OPTIONS=print_suppressions=0:suppressions='$supp' '$vulqa'"
    show_and_end_by_keys
    ;;

  *)
    fail "no such case"
    ;;
esac
echo "ok ($case_name)"
