#!/usr/bin/env python3
"""The real program behind a terminal of the test's own that answers the
start-up query badly: cut off, unknown, 8-bit, late, absurd.

    query_e2e.py CASE VULQA PICTURE

The terminal is a pseudo-terminal the test holds. In it a small "shell" (a
forked copy of this script) runs vulqa, writes "ENDED <status>", then reads
whatever vulqa left in the terminal's input queue up to a "#" the test types,
and writes it back in hex: what the user's real shell would have been given.
The test answers the query with exactly the bytes of the case, waits for the
picture, types keys, and checks that every key arrived once, in order, and
that nothing but keys was left for the shell. Other cases type a key's
escape sequence split over reads while the program waits for a key, and a
lone Esc: the short wait that tells the two apart.

Every wait is a poll bounded in seconds that says what it waited for.
"""
import os
import platform
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

# The shared helpers (tests/e2e.py) are compiled in memory: the source tree stays as it is.
sys.dont_write_bytecode = True
import e2e
from e2e import Failure

CASE, VULQA, PICTURE = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
CREDIT = b"Compiled By QUARVELTIX For VULQA 95"
QUERY_END = b"\x1b[c"
CELLS = "\u2580".encode()

ENV = dict(os.environ, LC_ALL="C.UTF-8", VULQA_DISPLAY="terminal", TERM="xterm-256color")
for name in ("TMUX", "STY", "TERM_PROGRAM", "KITTY_WINDOW_ID", "VULQA_TERMINAL_GRAPHICS", "COLORTERM"):
    ENV.pop(name, None)

# Each case: how the terminal answers (the bytes, and how long after the
# query), what the test types once the picture is up, and what it expects.
#   answers    [(delay in ms after the query, bytes)]
#   picture    whether vulqa.v is there
#   graphics   VULQA_TERMINAL_GRAPHICS (then the query asks only the cell size)
#   keys       typed once the picture is up: bytes in one go, or a list of
#              steps (bytes; a pause in ms; WAITING: wait until the program
#              waits for a key, so that what follows comes to it read by
#              read; CYCLING: wait until the picture turns, i.e. the keys so
#              far started the cycling)
#   status     the exit status; left: what the shell is given
FRAGMENT = b"\x1b_Gi=31;O"
CYCLING = "cycling"
# The calls a wait for input sleeps in, by their numbers, which differ between machines.
WAIT_CALLS = {"x86_64": {"7": "poll", "271": "ppoll"}, "aarch64": {"73": "ppoll"},
              "i686": {"168": "poll", "309": "ppoll"}}
WAITING = "waiting"
CASES = {
    # A kitty answer cut off, never ended: the keys after it are keys.
    "cut-apc": dict(answers=[(0, FRAGMENT)], keys=b"xyz", status=0, left=b"yz"),
    # kitty's answer ended by BEL rather than the string terminator.
    "apc-bel": dict(answers=[(0, b"\x1b_Gi=31;OK\x07")], keys=b"xyz", status=0, left=b"yz"),
    # The device attributes cut off after their parameters: the first key is not lost.
    "partial-csi": dict(answers=[(0, b"\x1b[?62;")], keys=b"xyz", status=0, left=b"yz"),
    # Ctrl-C behind a cut-off answer: the fragment is never given to the shell.
    "break-after-fragment": dict(answers=[(0, FRAGMENT)], keys=b"\x03", status=255, left=b""),
    # Replies the program did not ask for, before the attributes and after them.
    "unknown-replies": dict(answers=[(0, b"\x1bP>|fake-terminal 1.0\x1b\\\x1b]11;rgb:0000/0000/0000\x07\x1b[?62;4c"),
                                     (100, b"\x1bP1$r0m\x1b\\\x1b]10;rgb:ffff/ffff/ffff\x1b\\")],
                            keys=b"xyz", status=0, left=b"yz"),
    # The device attributes by an 8-bit introducer.
    "c1-attributes": dict(answers=[(0, b"\x9b?63;4c")], keys=b"xyz", status=0, left=b"yz"),
    # Cell sizes no font has: the cells, no image placed by a wrapped number.
    "huge-cell": dict(graphics="kitty", answers=[(0, b"\x1b[6;30000000;30000000t\x1b[?62c")],
                      keys=b"xyz", status=0, left=b"yz"),
    "largest-int-cell": dict(graphics="kitty", answers=[(0, b"\x1b[6;2147483647;2147483647t\x1b[?62c")],
                             keys=b"xyz", status=0, left=b"yz"),
    # The picture missing: the program ends at once, the terminal answers
    # 300 ms after the query; the answer must not land at the prompt.
    "late-answer-no-picture": dict(picture=False, answers=[(300, b"\x1b[6;16;8t\x1b[?1;0;1024S\x1b[?62;4c")],
                                   keys=None, status=2, left=b""),
    # A cursor or function key's sequence split over reads 10 ms apart is
    # one key: an extended key, whose second half, left waiting, ends the
    # cycling after one step; nothing of it reaches the shell (taken apart,
    # Esc would start the cycling and "[" end it, "[A" left at the prompt).
    "split-key": dict(graphics="cells", answers=[], keys=[WAITING, b"\x1b[", 10, b"A"], status=0, left=b""),
    "split-key-after-esc": dict(graphics="cells", answers=[], keys=[WAITING, b"\x1b", 10, b"[1", 10, b"5~"],
                                status=0, left=b""),
    # Split after three bytes, which no key sends alone: taken for an answer
    # cut off, they would be dropped and "5~" typed as keys.
    "split-key-after-csi": dict(graphics="cells", answers=[], keys=[WAITING, b"\x1b[1", 10, b"5~"], status=0,
                                left=b""),
    # A lone Esc is a key of its own: nothing more comes, and it starts the cycling.
    "lone-esc": dict(graphics="cells", answers=[], keys=[WAITING, b"\x1b", CYCLING, b"yz"], status=0, left=b"yz"),
}


def shell(work, env):
    """The forked child: runs vulqa, then reports what it left in the input queue."""
    signal.signal(signal.SIGINT, lambda *_: None)  # Ctrl-C is vulqa's, not the shell's
    os.chdir(work)
    status = subprocess.call([VULQA], env=env)
    os.write(1, b"\r\nENDED %d\r\n" % status)
    modes = termios.tcgetattr(0)
    modes[3] &= ~(termios.ICANON | termios.ECHO)
    modes[6][termios.VMIN], modes[6][termios.VTIME] = 1, 0
    termios.tcsetattr(0, termios.TCSANOW, modes)
    left = b""
    end = time.monotonic() + 30
    while not left.endswith(b"#") and time.monotonic() < end:
        if select.select([0], [], [], 1)[0]:
            left += os.read(0, 1024)
    os.write(1, b"LEFT " + left[:-1].hex().encode() + b" DONE\r\n")
    os._exit(0)


def waiting_for_key(shell_pid):
    """Whether vulqa, the shell's child, is asleep waiting for input with no
    time limit: with the cells asked for, only its key wait does that once
    the picture is up (between frames it sleeps until the next one is due)."""
    try:
        with open("/proc/%d/task/%d/children" % (shell_pid, shell_pid)) as f:
            child = f.read().split()[0]
        with open("/proc/%s/stat" % child) as f:
            if f.read().rsplit(")", 1)[1].split()[0] != "S":
                return False
        try:
            with open("/proc/%s/syscall" % child) as f:
                call = f.read().split()
        except PermissionError:
            # Reading the call takes ptrace's leave; the kernel's wait tells as much.
            with open("/proc/%s/wchan" % child) as f:
                return "poll" in f.read()
    except (OSError, IndexError):
        return False
    calls = WAIT_CALLS.get(platform.machine())
    if calls is None:
        return True  # elsewhere asleep is enough
    name = calls.get(call[0]) if call else None
    if name is None or len(call) < 4:
        return False
    # The third argument is the limit: ppoll's timespec (none: no limit), poll's milliseconds (-1).
    if name == "ppoll":
        return int(call[3], 16) == 0
    return int(call[3], 16) in (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF)


def run(case):
    work = tempfile.mkdtemp(prefix="vulqa-query-")
    try:
        if case.get("picture", True):
            shutil.copy(PICTURE, os.path.join(work, "vulqa.v"))
        env = dict(ENV)
        if "graphics" in case:
            env["VULQA_TERMINAL_GRAPHICS"] = case["graphics"]
        pid, master = pty.fork()
        if pid == 0:
            try:
                shell(work, env)
            finally:
                os._exit(99)
        out = b""

        def pump(timeout):
            nonlocal out
            if select.select([master], [], [], max(timeout, 0))[0]:
                try:
                    out += os.read(master, 65536)
                except OSError:
                    raise Failure("the terminal closed; so far: %r" % out[-300:])

        def wait_for(what, test, seconds=20.0, answer=None):
            # Between looks the terminal's output is read, and answered as the case says.
            def pause(left):
                if answer:
                    answer()
                pump(min(left, 0.02))

            e2e.wait_for(what, test, seconds, pause=pause, seen=lambda: "the last output: %r" % out[-300:])

        # Cells asked for are drawn without a query.
        asks = case.get("graphics") != "cells"
        if asks:
            wait_for("the query", lambda: QUERY_END in out)
        asked = time.monotonic()
        pending = list(case["answers"])

        def answer():
            # Each answer at its moment, or at once when the program has ended
            # (then the answer comes after it, as from a slow terminal).
            while pending and (time.monotonic() - asked >= pending[0][0] / 1000 or b"ENDED" in out):
                os.write(master, pending.pop(0)[1])

        if case["keys"] is not None:
            query_at = out.index(QUERY_END) if asks else 0
            wait_for("the picture in cells", lambda: CELLS in out[query_at:] or b"ENDED" in out, answer=answer)
            if b"ENDED" in out:
                raise Failure("the program ended by itself, before any key was typed")
            after = out[query_at:]
            if b"\x1b_G" in after.replace(QUERY_END, b"") or re.search(rb"\x1b\[[0-9;]*-", after):
                raise Failure("an image was placed, or a position made of a wrapped number: %r" % after[:200])
            wait_for("the answers written", lambda: not pending, answer=answer)
            steps = case["keys"] if isinstance(case["keys"], list) else [case["keys"]]
            for step in steps:
                if step == WAITING:
                    wait_for("the program to wait for a key", lambda: waiting_for_key(pid) or b"ENDED" in out)
                elif step == CYCLING:
                    # The cycling is frames that follow one another with no key typed.
                    mark = len(out)
                    wait_for("the cycling, started by the keys so far",
                             lambda: out[mark:].count(b"\x1b[?2026h") >= 2 or b"ENDED" in out)
                    if b"ENDED" in out:
                        raise Failure("the program ended before the cycling was seen: %r" % out[-400:])
                elif isinstance(step, int):
                    # Part of what is typed: the gap between two reads, not a wait for anything.
                    time.sleep(step / 1000)
                else:
                    os.write(master, step)
        wait_for("the program's end", lambda: re.search(rb"ENDED -?\d+", out), answer=answer)
        wait_for("the answers written", lambda: not pending, answer=answer)
        status = int(re.search(rb"ENDED (-?\d+)", out).group(1))
        os.write(master, b"#")
        wait_for("what was left for the shell", lambda: re.search(rb"LEFT ([0-9a-f]*) DONE", out))
        left = bytes.fromhex(re.search(rb"LEFT ([0-9a-f]*) DONE", out).group(1).decode())
        os.waitpid(pid, 0)
        os.close(master)
        if status != case["status"]:
            raise Failure("exit status %d, expected %d; output: %r" % (status, case["status"], out[-300:]))
        if case["status"] == 0 and CREDIT not in out:
            raise Failure("no credit line")
        if left != case["left"]:
            raise Failure("the shell was given %r, expected %r" % (left, case["left"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if CASE not in CASES:
        print("no such case: %s (one of %s)" % (CASE, ", ".join(CASES)))
        return 2
    try:
        run(CASES[CASE])
    except Failure as failure:
        print("FAIL (%s): %s" % (CASE, failure))
        return 1
    print("ok (%s)" % CASE)
    return 0


if __name__ == "__main__":
    sys.exit(main())
