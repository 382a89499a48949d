#!/usr/bin/env python3
"""The real program's settings, wrong ones among them, in a terminal of the
test's own (a pseudo-terminal it holds) and with keys piped in.

    settings_e2e.py VULQA PICTURE

A setting the program does not know ends it at once with exit code 1 and one
line on standard error that names the values it takes, whether the host was
asked for by name or chosen by the program; a value is shown with its
control bytes escaped, so that it cannot drive the terminal the message goes
to. Nothing is written to the terminal and its modes stay as they were.
Where the setting's host is not the one chosen (keys piped in), it does not
matter. Every wait is bounded and says what it waited for.
"""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import termios

# The shared helpers (tests/e2e.py) are compiled in memory: the source tree stays as it is.
sys.dont_write_bytecode = True
from e2e import Failure, wait_for

VULQA, PICTURE = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
CREDIT = b"Compiled By QUARVELTIX For VULQA 95"
GRAPHICS_VALUES = b"VULQA_TERMINAL_GRAPHICS must be kitty, iterm2, sixel or cells, not "
# A build without the window leaves it out of the list.
DISPLAY_VALUES = rb"VULQA_DISPLAY must be (window, )?terminal or none, not "

# Each case: the settings (None: unset), whether the keys come from the
# terminal or a pipe, and what standard error must say (a regular
# expression of its whole text) with the exit status.
CASES = [
    # Chosen by the program: no window (no display), a terminal on both sides.
    ("a wrong graphics setting, the terminal chosen", dict(VULQA_TERMINAL_GRAPHICS="bogus"), "terminal",
     re.escape(b"vulqa: " + GRAPHICS_VALUES + b'"bogus"\n'), 1),
    ("a wrong graphics setting, the terminal asked for", dict(VULQA_TERMINAL_GRAPHICS="bogus", VULQA_DISPLAY="terminal"),
     "terminal", re.escape(b"vulqa: " + GRAPHICS_VALUES + b'"bogus"\n'), 1),
    # Escape sequences, a BEL, a quote, a backslash and UTF-8's CSI (C2 9B): escaped, every one.
    ("a graphics setting of control bytes",
     dict(VULQA_TERMINAL_GRAPHICS='\x1b]0;owned\x07\x1b[2J"\\\u009b', VULQA_DISPLAY="terminal"), "terminal",
     re.escape(b"vulqa: " + GRAPHICS_VALUES + b'"\\x1b]0;owned\\x07\\x1b[2J\\"\\\\\\xc2\\x9b"\n'), 1),
    ("a display setting of control bytes", dict(VULQA_DISPLAY="\x1b[31mred\x1b[0m"), "terminal",
     b"vulqa: " + DISPLAY_VALUES + re.escape(b'"\\x1b[31mred\\x1b[0m"\n'), 1),
    # Keys piped in: no terminal is drawn on, its setting is not read.
    ("a wrong graphics setting, keys piped in", dict(VULQA_TERMINAL_GRAPHICS="bogus"), "pipe", b"", 0),
]


def run(settings, keys_from, want_error, want_status, work):
    env = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm-256color")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "VULQA_DISPLAY", "VULQA_TERMINAL_GRAPHICS", "TMUX", "STY",
                 "TERM_PROGRAM", "KITTY_WINDOW_ID"):
        env.pop(name, None)
    env.update(settings)
    error_read, error_write = os.pipe()
    keys_read, keys_write = os.pipe()
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(work)
            os.dup2(error_write, 2)
            if keys_from == "pipe":
                os.dup2(keys_read, 0)
            os.execve(VULQA, [VULQA], env)
        finally:
            os._exit(99)
    os.close(error_write)
    os.close(keys_read)
    if keys_from == "pipe":
        os.write(keys_write, b"ab")
    os.close(keys_write)
    modes_before = termios.tcgetattr(master)
    output, error = b"", b""

    def read(left):
        nonlocal output, error
        ready = select.select([master, error_read], [], [], min(left, 0.05))[0]
        if master in ready:
            try:
                output += os.read(master, 65536)
            except OSError:
                pass
        if error_read in ready:
            error += os.read(error_read, 65536)

    def ended():
        done, raw = os.waitpid(pid, os.WNOHANG)
        if not done:
            return None
        return [os.WEXITSTATUS(raw) if os.WIFEXITED(raw) else -1]

    try:
        status = wait_for("the program to end", ended, 20, pause=read,
                          seen=lambda: "the terminal shows %r" % output[-200:])[0]
    except Failure:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        raise
    while select.select([error_read], [], [], 0)[0]:
        chunk = os.read(error_read, 65536)
        if not chunk:
            break
        error += chunk
    while select.select([master], [], [], 0)[0]:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    modes_after = termios.tcgetattr(master)
    os.close(master)
    os.close(error_read)
    if status != want_status:
        raise Failure("exit status %d, expected %d; standard error %r" % (status, want_status, error))
    if not re.fullmatch(want_error, error):
        raise Failure("standard error %r, expected %r" % (error, want_error))
    if want_status == 0:
        if keys_from == "pipe" and CREDIT not in output:
            raise Failure("no credit line: %r" % output[-200:])
    elif output:
        raise Failure("wrote to the terminal: %r" % output[:200])
    if modes_before != modes_after:
        raise Failure("the terminal's modes changed")


def main():
    work = tempfile.mkdtemp(prefix="vulqa-settings-")
    failed = 0
    try:
        shutil.copy(PICTURE, os.path.join(work, "vulqa.v"))
        for name, settings, keys_from, want_error, want_status in CASES:
            try:
                run(settings, keys_from, want_error, want_status, work)
                print("ok: %s" % name)
            except Failure as failure:
                print("FAIL (%s): %s" % (name, failure))
                failed += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
