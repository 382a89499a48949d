#!/usr/bin/env python3
"""The real program in real terminals that show images, on an X display.

    graphics_e2e.py TERMINAL CASE VULQA

TERMINAL is xterm (as a VT340 with 256 colour registers: sixel) or kitty
(kitty graphics); CASE is one of:
  picture   every source pixel of a fixture of single-pixel detail shows in
            its own colour at 4:3; the first key makes the colours move while
            index 0 stays black; the second key leaves the credit line, no
            image, the key at the prompt and exit code 0
  break     Ctrl-C during the cycling: the credit line, ^C, exit code 255
  sigterm   SIGTERM during the cycling: the terminal's modes as before
  frozen    the terminal stopped (SIGSTOP) while the colours cycle, its output
            full, and the break key then (SIGINT): the program waits for it,
            and when it runs again, seconds later, gets everything: no image,
            the credit line and ^C, the modes as before, exit code 255
  place     in terminals of several shapes: the picture centred on the
            terminal's cells, and every cell around it black (the
            terminal's own background is grey here, so that its showing
            through tells); a sixel image that would reach the last row
            stands clear of it, a row above the centre
or TERMINAL is "silent" (no X needed): a pseudo-terminal of the test's own
that never answers gets the cells, and a key typed while the program waits
for the answer is not lost.

Keys go in by xdotool, the terminal's window is read back by ImageMagick's
import, its text through the terminal (xterm's print-screen, kitty's remote
control). The terminals' own background is grey and their text white, so
that black left behind shows. Every wait is bounded and says what it
waited for. Exit code 77: nothing to test here (no display, or the terminal
is not installed).
"""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The shared helpers (tests/e2e.py) are compiled in memory: the source tree stays as it is.
sys.dont_write_bytecode = True
from e2e import Failure, read_ppm, wait_for

TERMINAL, CASE, VULQA = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])
CREDIT = "Compiled By QUARVELTIX For VULQA 95"
ENV = dict(os.environ, LC_ALL="C.UTF-8", VULQA_DISPLAY="terminal")
for name in ("TMUX", "STY", "TERM_PROGRAM", "KITTY_WINDOW_ID", "VULQA_TERMINAL_GRAPHICS", "COLORTERM"):
    ENV.pop(name, None)
STARTUP = 60.0


# --- the fixture: single-pixel detail everywhere, index 0 among it ---

def colour(entry):
    # Entries far apart in colour, 6-bit components; entry 0 black.
    if entry == 0:
        return (0, 0, 0)
    return ((entry * 37) % 60 + 3, (entry * 11) % 60 + 3, (entry * 23) % 60 + 3)


def fixture():
    palette = bytearray()
    for e in range(256):
        palette += bytes(colour(e))
    pixels = bytearray(320 * 200)
    for y in range(200):
        for x in range(320):
            inner = 0 < x < 319 and 0 < y < 199
            # A checkerboard of two entries that cycle, one pixel each, with
            # index-0 pixels scattered inside (never on the edge, which the
            # test finds the image by).
            index = 0 if inner and (x * 3 + y * 5) % 23 == 0 else 2 + (x + 7 * y + (x ^ y) % 5) % 253
            pixels[y * 320 + x] = index
    return bytes(palette), bytes(pixels)


def intensity8(v):
    return (v * 255 + 31) // 63


# --- the terminal on the display ---

def capture(window):
    ppm = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    return read_ppm(ppm)


def pixel(image, x, y):
    width, _, data = image
    i = (y * width + x) * 3
    return data[i], data[i + 1], data[i + 2]


def image_box(image):
    """The bounding box of the picture: the pixels that are neither black nor grey (text)."""
    width, height, data = image
    xs, ys = [], []
    for y in range(height):
        row = data[y * width * 3:(y + 1) * width * 3]
        first = last = None
        for x in range(width):
            r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
            if max(r, g, b) - min(r, g, b) > 8:
                if first is None:
                    first = x
                last = x
        if first is not None:
            xs += [first, last]
            ys.append(y)
    if not ys:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


# The terminals' own background, grey: neither black nor a colour of the picture.
BACKGROUND = (128, 128, 128)

# For the place case: the terminals' shapes (xterm in cells of 6 x 13, kitty
# in pixels) and how far the picture's gap below exceeds the one above, in
# pixels, worked out by hand. xterm 100 x 32 is 600 x 416 pixels: 4:3 the
# height of all 32 rows would reach the last one, so the picture takes the 31
# above it and stands a row (13 pixels) above the centre. 90 x 50 is 540 x
# 650: 540 x 405, centred down.
SHAPES = {"xterm": [("100x32", 13), ("90x50", 0)], "kitty": [((900, 480), 0), ((560, 700), 0)]}


class Terminal:
    def __init__(self, kind, work, shape=None):
        self.kind, self.work = kind, work
        self.title = "vulqa-e2e-%s-%d" % (kind, os.getpid())
        shell = ["env", "PS1=[$?]$ ", "HISTFILE=", "bash", "--norc", "--noprofile"]
        env = dict(ENV)
        if kind == "xterm":
            command = ["xterm", "-ti", "vt340", "-xrm", "XTerm*numColorRegisters: 256",
                       "-xrm", "XTerm*printerCommand: cat > '%s/screen'" % work,
                       "-xrm", "XTerm*printerAutoClose: true", "-xrm", "XTerm*printAttributes: 0",
                       "-bg", "#%02x%02x%02x" % BACKGROUND, "-fg", "white",
                       "-geometry", shape or "100x32", "-title", self.title, "-e"] + shell
            env["TERM"] = "xterm"
        else:
            self.socket = "unix:%s/kitty.socket" % work
            width, height = shape or (640, 480)
            command = ["kitty", "--config", "NONE", "-o", "font_size=10", "-o", "remember_window_size=no",
                       "-o", "initial_window_width=%d" % width, "-o", "initial_window_height=%d" % height,
                       "-o", "background=#%02x%02x%02x" % BACKGROUND, "-o", "foreground=white",
                       "-o", "allow_remote_control=socket-only", "--listen-on", self.socket,
                       "--title", self.title] + shell
            env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        self.process = subprocess.Popen(command, cwd=work, env=env, stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(work, "terminal.log"), "w"))
        # A terminal starts slowly on a loaded machine (kitty draws in
        # software here): its start is given a minute.
        self.window = wait_for("the terminal's window", self.find_window, STARTUP)
        # The shell's terminal, for xterm's print-screen; typed keys wait in
        # its queue until the shell reads them.
        # A terminal that has just mapped its window may not pass keys to its
        # shell yet (kitty on a loaded machine): what is typed before that is
        # lost, so the line is typed again until the shell has run it.
        shell_ran = lambda: os.path.exists(os.path.join(work, "tty")) and read(os.path.join(work, "tty"))
        given_up = time.monotonic() + STARTUP
        while True:
            self.type("tty > %s/tty" % work)
            try:
                wait_for("the shell", shell_ran, 10)
                break
            except Failure:
                if time.monotonic() > given_up:
                    raise
        self.type("clear")
        wait_for("the shell's prompt", lambda: self.rows()[0] == "[0]$", STARTUP)

    def find_window(self):
        # Only once it is mapped can it take the focus.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", self.title],
                               capture_output=True, text=True)
        return found.stdout.split()[0] if found.stdout.split() else None

    def close(self):
        self.process.kill()
        self.process.wait()

    def focus(self):
        wait_for("the focus on the terminal", lambda: subprocess.run(
            ["xdotool", "windowfocus", "--sync", self.window], capture_output=True).returncode == 0, 10)

    def keys(self, *names):
        self.focus()
        subprocess.run(["xdotool", "key", "--delay", "30"] + list(names), check=True)

    def type(self, text):
        self.focus()
        subprocess.run(["xdotool", "type", "--delay", "10", text], check=True)
        self.keys("Return")

    def text(self):
        """The lines the terminal shows now."""
        if self.kind == "kitty":
            got = subprocess.run(["kitty", "@", "--to", self.socket, "get-text"], capture_output=True, text=True)
            return got.stdout if got.returncode == 0 else ""
        # xterm prints its screen to the printer command on Media Copy.
        path = os.path.join(self.work, "screen")
        if os.path.exists(path):
            os.remove(path)
        # Media Copy, written to the shell's terminal as if by a program.
        with open(os.path.join(self.work, "tty")) as name:
            with open(name.read().strip(), "w") as tty:
                tty.write("\x1b[i")
        try:
            wait_for("the screen's text", lambda: os.path.exists(path) and os.path.getsize(path) > 0, 5)
        except Failure:
            return ""
        time.sleep(0.1)
        with open(path, errors="replace") as f:
            return f.read()

    def rows(self):
        return [line.rstrip() for line in self.text().replace("\r", "").split("\n")]


def run_wrapped(term, work):
    """Runs vulqa through a script that notes its pid, exit status and the modes before and after."""
    script = os.path.join(work, "wrap.sh")
    with open(script, "w") as f:
        f.write('stty -g > "%s/before"\n' % work)
        f.write("sh -c 'echo $$ > \"%s/pid\"; exec \"%s\"'\n" % (work, VULQA))
        f.write('echo $? > "%s/status"\n' % work)
        # Put in place whole: the test takes the file's appearance as the end.
        f.write('stty -g > "%s/after.part" && mv "%s/after.part" "%s/after"\n' % (work, work, work))
    # bash waits for its child and goes on when the child handled Ctrl-C itself.
    term.type("bash %s" % script)


def fill_output(work):
    """Fills what room the output queue of a terminal that reads nothing has left, with NUL bytes (which
    terminals ignore); true when there was none. The kernel moves what it holds on into the terminal's side
    while that has room, freeing room here for a while: the queue counts as full after a few looks in a row
    found none."""
    fd = os.open(read(os.path.join(work, "tty")), os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
    took = 0
    try:
        while True:
            took += os.write(fd, bytes(4096))
    except BlockingIOError:
        return took == 0
    finally:
        os.close(fd)


def stays_full(work, looks=5):
    """A condition for wait_for: fill_output found no room on `looks` looks in a row."""
    in_a_row = [0]

    def full():
        in_a_row[0] = in_a_row[0] + 1 if fill_output(work) else 0
        return in_a_row[0] >= looks
    return full


def waiting_to_write(pid):
    """Whether the program sleeps waiting for its terminal to take output (a write, or a poll of one descriptor)."""
    try:
        state = read("/proc/%d/stat" % pid).rsplit(")", 1)[1].split()[0]
        call = read("/proc/%d/syscall" % pid).split()
    except (OSError, IndexError):
        return False
    return state == "S" and len(call) > 2 and (call[0] == "1" or (call[0] == "7" and call[2] == "0x1"))


def read(path):
    with open(path) as f:
        return f.read().strip()


def check_picture(term, palette, pixels):
    def stable_box():
        a = capture(term.window)
        box = image_box(a)
        if box is None or box[2] - box[0] < 320:
            return None
        b = capture(term.window)
        return (b, box) if image_box(b) == box else None

    image, box = wait_for("the whole picture", stable_box)
    left, top, right, bottom = box
    width, height = right - left, bottom - top
    if abs(width * 3 - height * 4) > 4 * 3:
        raise Failure("the picture is %d x %d at %s, not 4:3" % (width, height, box))
    wrong = []
    for y in range(200):
        for x in range(320):
            sx = left + ((2 * x + 1) * width) // 640
            sy = top + ((2 * y + 1) * height) // 400
            want = tuple(intensity8(c) for c in palette[3 * pixels[y * 320 + x]:3 * pixels[y * 320 + x] + 3])
            got = pixel(image, sx, sy)
            if any(abs(g - w) > 4 for g, w in zip(got, want)):
                wrong.append((x, y, got, want))
    if wrong:
        raise Failure("%d of 64000 pixels wrong, first: %s" % (len(wrong), wrong[:3]))
    print("picture %d x %d at (%d, %d): every pixel right" % (width, height, left, top))
    return box


def zero_pixels_black(image, box, pixels):
    left, top, right, bottom = box
    width, height = right - left, bottom - top
    for y in range(200):
        for x in range(320):
            if pixels[y * 320 + x] == 0:
                got = pixel(image, left + ((2 * x + 1) * width) // 640, top + ((2 * y + 1) * height) // 400)
                if max(got) > 4:
                    raise Failure("index-0 pixel (%d, %d) shows %s" % (x, y, got))


def black(rgb):
    return max(rgb) <= 8


def no_black_left(image):
    """Whether nothing of the picture's black is left: the terminal's own grey and text only."""
    width, height, _ = image
    return not any(black(pixel(image, x, y)) for y in range(0, height, 3) for x in range(0, width, 3))


def check_place(image, box, gap_below):
    """The cells around the picture black, and the picture centred on them."""
    width, height, _ = image
    left, top, right, bottom = box
    # The terminal's cells: whatever is not its own background. Around them
    # only its border, and what is left over of a cell.
    cells = [width, height, 0, 0]
    for y in range(height):
        for x in range(width):
            if any(abs(c - b) > 8 for c, b in zip(pixel(image, x, y), BACKGROUND)):
                cells = [min(cells[0], x), min(cells[1], y), max(cells[2], x + 1), max(cells[3], y + 1)]
    margins = (cells[0], cells[1], width - cells[2], height - cells[3])
    if max(margins) > 20:
        raise Failure("the terminal's own background shows around the picture: the black reaches %s of a %d x %d "
                      "window, the picture %s" % (cells, width, height, box))
    wrong = [(x, y, pixel(image, x, y)) for y in range(cells[1], cells[3]) for x in range(cells[0], cells[2])
             if not (left <= x < right and top <= y < bottom) and not black(pixel(image, x, y))]
    if wrong:
        raise Failure("%d pixels around the picture are not black, first: %s" % (len(wrong), wrong[:3]))
    gaps = (left - cells[0], cells[2] - right, top - cells[1], cells[3] - bottom)
    print("cells %s, picture %s: gaps left %d, right %d, above %d, below %d" % ((cells, box) + gaps))
    if abs(gaps[0] - gaps[1]) > 1:
        raise Failure("the picture is not centred across: %d pixels to its left, %d to its right" % gaps[:2])
    if abs(gaps[3] - gaps[2] - gap_below) > 1:
        raise Failure("the picture is not where it belongs down: %d pixels above it, %d below (expected %d more below)"
                      % (gaps[2], gaps[3], gap_below))


def place_case(kind):
    palette, pixels = fixture()
    for shape, gap_below in SHAPES[kind]:
        work = tempfile.mkdtemp(prefix="vulqa-place-")
        term = None
        try:
            with open(os.path.join(work, "vulqa.v"), "wb") as f:
                f.write(palette + pixels)
            term = Terminal(kind, work, shape)
            run_wrapped(term, work)
            box = check_picture(term, palette, pixels)
            image = capture(term.window)
            if image_box(image) != box:
                raise Failure("the picture moved")
            check_place(image, box, gap_below)
            term.keys("a")
            term.keys("e")
            wait_for("the program to end", lambda: os.path.exists(os.path.join(work, "after")))
            wait_for("no black left behind", lambda: no_black_left(capture(term.window)), 5)
            print("ok: %s" % (shape,))
        except Failure:
            if term is not None:
                subprocess.run(["import", "-window", term.window,
                                os.path.join(tempfile.gettempdir(), "vulqa-e2e-failed.png")])
            raise
        finally:
            if term is not None:
                term.close()
            shutil.rmtree(work, ignore_errors=True)


def graphics_case(kind):
    work = tempfile.mkdtemp(prefix="vulqa-graphics-")
    term = None
    try:
        palette, pixels = fixture()
        with open(os.path.join(work, "vulqa.v"), "wb") as f:
            f.write(palette + pixels)
        term = Terminal(kind, work)
        run_wrapped(term, work)
        box = check_picture(term, palette, pixels)
        first = capture(term.window)
        term.keys("a")
        moved = wait_for("the colours to move", lambda: (lambda c: c if c[2] != first[2] else None)(capture(term.window)))
        zero_pixels_black(moved, box, pixels)
        if CASE == "picture":
            term.keys("e")
            wait_for("the program to end", lambda: os.path.exists(os.path.join(work, "after")))
            if read(os.path.join(work, "status")) != "0":
                raise Failure("exit code %s, expected 0" % read(os.path.join(work, "status")))
            if read(os.path.join(work, "before")) != read(os.path.join(work, "after")):
                raise Failure("the terminal's modes changed")
            wait_for("the credit line on row 1", lambda: term.rows()[0] == CREDIT)
            wait_for("no image left", lambda: (lambda c: image_box(c) is None and no_black_left(c))(capture(term.window)), 5)
            # The key that ended the cycling waits at the prompt: with the
            # rest typed after it, it makes a command.
            term.type("cho typed-after > %s/ending-key" % work)
            wait_for("the ending key at the prompt", lambda: os.path.exists(os.path.join(work, "ending-key")))
        elif CASE == "break":
            term.keys("ctrl+c")
            wait_for("the program to end", lambda: os.path.exists(os.path.join(work, "after")))
            if read(os.path.join(work, "status")) != "255":
                raise Failure("exit code %s, expected 255" % read(os.path.join(work, "status")))
            rows = wait_for("the credit line and ^C", lambda: (lambda r: r if r[0] == CREDIT and r[1] == "^C" else None)(term.rows()))
            del rows
            wait_for("no image left", lambda: (lambda c: image_box(c) is None and no_black_left(c))(capture(term.window)), 5)
        elif CASE == "sigterm":
            os.kill(int(read(os.path.join(work, "pid"))), signal.SIGTERM)
            wait_for("the program to end", lambda: os.path.exists(os.path.join(work, "after")))
            if read(os.path.join(work, "status")) != str(128 + signal.SIGTERM):
                raise Failure("exit status %s, expected %d" % (read(os.path.join(work, "status")), 128 + signal.SIGTERM))
            if read(os.path.join(work, "before")) != read(os.path.join(work, "after")):
                raise Failure("the terminal's modes changed: %s, then %s" % (read(os.path.join(work, "before")),
                                                                            read(os.path.join(work, "after"))))
            wait_for("no image left", lambda: (lambda c: image_box(c) is None and no_black_left(c))(capture(term.window)), 5)
        elif CASE == "frozen":
            pid = int(read(os.path.join(work, "pid")))
            os.kill(term.process.pid, signal.SIGSTOP)
            try:
                wait_for("the stopped terminal's output to fill up", stays_full(work))
                os.kill(pid, signal.SIGINT)
                wait_for("the program to wait for its terminal", lambda: waiting_to_write(pid))
                # The terminal stays stopped a good while: longer than a
                # program tempted to give up on it after some seconds waits.
                thaw = time.monotonic() + 7
                while time.monotonic() < thaw:
                    if os.path.exists(os.path.join(work, "after")):
                        raise Failure("the program ended while its terminal was stopped")
                    time.sleep(0.1)
            finally:
                os.kill(term.process.pid, signal.SIGCONT)
            wait_for("the program to end", lambda: os.path.exists(os.path.join(work, "after")))
            if read(os.path.join(work, "status")) != "255":
                raise Failure("exit code %s, expected 255" % read(os.path.join(work, "status")))
            if read(os.path.join(work, "before")) != read(os.path.join(work, "after")):
                raise Failure("the terminal's modes changed")
            wait_for("the credit line and ^C", lambda: (lambda r: r[:2] == [CREDIT, "^C"])(term.rows()))
            wait_for("no image left", lambda: image_box(capture(term.window)) is None, 5)
        else:
            raise Failure("no such case")
    except Failure:
        if term is not None:
            subprocess.run(["import", "-window", term.window, os.path.join(tempfile.gettempdir(), "vulqa-e2e-failed.png")])
        raise
    finally:
        if term is not None:
            term.close()
        shutil.rmtree(work, ignore_errors=True)


def silent_case():
    """A terminal that never answers: after the query's wait, the cells; the key typed meanwhile is kept."""
    work = tempfile.mkdtemp(prefix="vulqa-silent-")
    try:
        with open(os.path.join(work, "vulqa.v"), "wb") as f:
            palette, pixels = fixture()
            f.write(palette + pixels)
        env = dict(ENV, TERM="xterm-256color")
        pid, master = pty.fork()
        if pid == 0:
            os.chdir(work)
            os.execve(VULQA, [VULQA], env)
        output = b""

        def read_until(what, test, seconds=20.0):
            def read(left):
                nonlocal output
                if select.select([master], [], [], left)[0]:
                    try:
                        output += os.read(master, 65536)
                    except OSError:
                        raise Failure("the program ended while waiting for " + what)

            wait_for(what, lambda: test(output), seconds, pause=read)

        read_until("the query", lambda o: b"\x1b[c" in o)
        asked = time.monotonic()
        os.write(master, b"a")  # typed while the program waits for an answer
        read_until("the cells", lambda o: "▀".encode() in o)
        waited = time.monotonic() - asked
        print("the cells came %.0f ms after the query" % (waited * 1000))
        if waited > 2.0:
            raise Failure("the query's wait did not end: %.1f s" % waited)
        if b"\x1b_G" in output.split(b"\x1b[c", 1)[1] or b"\x1bP" in output:
            raise Failure("an image was sent to a terminal that never answered")
        # The "a" started the cycling: the colours change by themselves.
        mark = len(output)
        read_until("the colours to move", lambda o: o[mark:].count(b"\x1b[?2026h") >= 2)
        os.write(master, b"b")
        read_until("the credit line", lambda o: CREDIT.encode() in o)
        _, status = os.waitpid(pid, 0)
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            raise Failure("ended with status %d" % status)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    try:
        if TERMINAL == "silent":
            silent_case()
        else:
            if not os.environ.get("DISPLAY"):
                print("no X display: nothing to test")
                return 77
            for tool in (TERMINAL, "xdotool", "import"):
                if shutil.which(tool) is None:
                    print("%s is not installed: nothing to test" % tool)
                    return 77
            if CASE == "place":
                place_case(TERMINAL)
            else:
                graphics_case(TERMINAL)
    except Failure as failure:
        print("FAIL (%s %s): %s" % (TERMINAL, CASE, failure))
        return 1
    print("ok (%s %s)" % (TERMINAL, CASE))
    return 0


if __name__ == "__main__":
    sys.exit(main())
