#!/usr/bin/env python3
"""The libretro core in the real RetroArch, on an X display.

    retroarch_e2e.py CASE CORE PICTURE

CASE is one of:
  picture   RetroArch run for a fixed number of frames (--max-frames) shows
            the picture at 4:3, every sampled pixel in the colour the file
            gives it, and writes the screenshot it took
  keys      keys sent to RetroArch's window start the cycling (the colours
            move, index 0 stays black), end it with the text screen (the
            credit line at the top, the ending on the last row, exit code 0
            in the core's log), which full screen shows again; RetroArch's
            restart shows the picture again; its quit key closes the content
            while the program runs, cleanly

RetroArch gets the settings of tools/lib/retroarch.cfg, a HOME and an
XDG_RUNTIME_DIR of the test's own, so nothing of a user's is read or written. Keys go in by xdotool, held down for
a few frames (RetroArch's X input polls the keyboard's state); the window is
read back by ImageMagick's import. Every wait is bounded and says what it
waited for. Exit code 77: nothing to test here (no display, no RetroArch).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The shared helpers (tests/e2e.py) are compiled in memory: the source tree stays as it is.
sys.dont_write_bytecode = True
from e2e import Failure, read_ppm, wait_for

CASE, CORE, PICTURE = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
CREDIT_COLUMNS = len("Compiled By QUARVELTIX For VULQA 95")
GREY = (0xAA, 0xAA, 0xAA)
# Keys RetroArch's default bindings leave alone: they reach the core.
FIRST_KEY, SECOND_KEY = "b", "d"
# What RetroArch shows is given longer than the shared waits' 20 s: it starts slowly on a loaded machine.
SHOWN = 30.0
SETTINGS = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tools", "lib", "retroarch.cfg")


def intensity8(v):
    return (v * 255 + 31) // 63


def load_picture(path):
    with open(path, "rb") as f:
        data = f.read()
    palette = [tuple(intensity8(data[3 * e + c] & 63) for c in range(3)) for e in range(256)]
    return palette, data[768:768 + 64000]


# --- images ---

class Image:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])


def read_png(path):
    return Image(*read_ppm(subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout))


def capture(window):
    got = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], capture_output=True)
    return Image(*read_ppm(got.stdout)) if got.returncode == 0 and got.stdout else None


def viewport(image):
    """Where the picture shows: the largest 4:3 area centred in the image (RetroArch's own fit)."""
    if image.width * 3 >= image.height * 4:
        height = image.height
        width = (image.height * 4 + 1) // 3
    else:
        width = image.width
        height = (image.width * 3 + 2) // 4
    return (image.width - width) // 2, (image.height - height) // 2, width, height


def source_samples(area, step=7):
    """Screen points at the middle of every step-th picture pixel: (x, y, sx, sy)."""
    x0, y0, width, height = area
    for y in range(0, 200, step):
        for x in range(0, 320, step):
            yield x, y, x0 + int((x + 0.5) * width / 320), y0 + int((y + 0.5) * height / 200)


def wrong_picture_pixels(image, palette, pixels):
    wrong = []
    for x, y, sx, sy in source_samples(viewport(image)):
        want = palette[pixels[y * 320 + x]]
        if image.at(sx, sy) != want:
            wrong.append((x, y, image.at(sx, sy), want))
    return wrong


def shows_text_screen(image):
    """The text screen with the credit line on the top row and the ending on the last: grey only there."""
    x0, y0, width, height = viewport(image)
    row = height / 25
    credit_end = x0 + width * CREDIT_COLUMNS * 9 / 720
    grey_in_credit = status_grey = other_grey = 0
    for sy in range(y0, y0 + height, 2):
        for sx in range(x0, x0 + width, 3):
            grey = image.at(sx, sy) == GREY
            if sy < y0 + row and sx < credit_end:
                grey_in_credit += grey
            elif sy >= y0 + 24 * row + 1:
                status_grey += grey
            elif y0 + row * 2 + 1 <= sy < y0 + row * 24 - 1:
                other_grey += grey
    status_looks = ((height - 24 * row) // 2) * (width // 3)
    return grey_in_credit > 20 and status_grey > status_looks // 2 and other_grey == 0


# --- RetroArch ---

class RetroArch:
    def __init__(self, work, arguments):
        self.work = work
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        config = os.path.join(work, "retroarch.cfg")
        with open(SETTINGS) as settings, open(config, "w") as f:
            f.write(settings.read())
            for setting in ("screenshot_directory", "savefile_directory", "savestate_directory"):
                f.write('%s = "%s"\n' % (setting, work))
        env = dict(os.environ, LC_ALL="C.UTF-8", HOME=home, XDG_RUNTIME_DIR=runtime, LIBGL_ALWAYS_SOFTWARE="1",
                   # Without a session bus, RetroArch's GameMode client trips over libdbus's
                   # assertions, which are fatal unless told otherwise.
                   DBUS_FATAL_WARNINGS="0", DBUS_SESSION_BUS_ADDRESS="disabled:")
        env.pop("WAYLAND_DISPLAY", None)
        self.log_path = os.path.join(work, "retroarch.log")
        self.process = subprocess.Popen(["retroarch", "-v", "-c", config, "-L", CORE, PICTURE] + arguments,
                                        cwd=work, env=env, stdin=subprocess.DEVNULL,
                                        stdout=open(self.log_path, "w"), stderr=subprocess.STDOUT)
        self.window = None

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def ended(self):
        return self.process.poll() is not None

    def find_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^RetroArch vulqa"],
                               capture_output=True, text=True)
        if self.ended():
            raise Failure("RetroArch ended at its start:\n" + self.log()[-3000:])
        self.window = found.stdout.split()[0] if found.stdout.split() else None
        return self.window

    def hold(self, key):
        """The key held down for a few frames of RetroArch's polling, with the window focused."""
        subprocess.run(["xdotool", "mousemove", "--window", self.window, "20", "20"], check=True)
        wait_for("the focus on RetroArch's window", lambda: subprocess.run(
            ["xdotool", "windowfocus", "--sync", self.window], capture_output=True).returncode == 0, 10)
        subprocess.run(["xdotool", "keydown", key], check=True)
        time.sleep(0.25)
        subprocess.run(["xdotool", "keyup", key], check=True)

    def wait_end(self, seconds=60):
        wait_for("RetroArch to end", self.ended, seconds)
        return self.process.returncode

    def stop(self):
        if not self.ended():
            self.process.kill()
            self.process.wait()


def case_picture(work, palette, pixels):
    shot = os.path.join(work, "shown.png")
    retroarch = RetroArch(work, ["--max-frames=140", "--max-frames-ss", "--max-frames-ss-path=" + shot])
    try:
        status = retroarch.wait_end()
    finally:
        retroarch.stop()
    if status != 0:
        raise Failure("RetroArch ended with %d:\n%s" % (status, retroarch.log()[-3000:]))
    if not os.path.exists(shot):
        raise Failure("RetroArch wrote no screenshot:\n" + retroarch.log()[-3000:])
    image = read_png(shot)
    if abs(image.width * 3 - image.height * 4) > 4:
        raise Failure("the picture shows at %dx%d, not 4:3" % (image.width, image.height))
    wrong = wrong_picture_pixels(image, palette, pixels)
    if wrong:
        raise Failure("%d sampled pixels are not the file's, e.g. %s" % (len(wrong), wrong[:3]))


def case_keys(work, palette, pixels):
    # A bound on the run, should the quit key never come: two minutes of frames.
    retroarch = RetroArch(work, ["--max-frames=%d" % (70 * 120)])
    try:
        wait_for("RetroArch's window", retroarch.find_window, SHOWN)
        still = wait_for("the picture in RetroArch's window", lambda: (
            lambda image: image if image and not wrong_picture_pixels(image, palette, pixels) else None)(
                capture(retroarch.window)), SHOWN)

        retroarch.hold(FIRST_KEY)
        zeros = [(sx, sy) for x, y, sx, sy in source_samples(viewport(still)) if pixels[y * 320 + x] == 0]
        if not zeros:
            raise Failure("the picture has no index-0 pixel to watch")

        def moved():
            image = capture(retroarch.window)
            if image is None or (image.width, image.height) != (still.width, still.height):
                return None
            changed = sum(image.at(sx, sy) != still.at(sx, sy) for _, _, sx, sy in source_samples(viewport(still)))
            return image if changed > 100 else None
        cycling = wait_for("the colours to move after the first key", moved, SHOWN)
        blackened = [p for p in zeros if cycling.at(*p) != (0, 0, 0)]
        if blackened:
            raise Failure("index 0 changed colour in the cycling at %s" % blackened[:3])

        retroarch.hold(SECOND_KEY)
        wait_for("the text screen with the credit line after the second key",
                 lambda: (lambda image: image is not None and shows_text_screen(image))(capture(retroarch.window)), SHOWN)
        wait_for("the core's log of the ending", lambda: "[vulqa] Ended with exit code 0" in retroarch.log(), 10)

        # Its full screen key (f) starts its video anew, in a window of its own:
        # the still text screen comes back there.
        retroarch.hold("f")
        wait_for("the text screen again in full screen", lambda: (
            lambda image: image is not None and image.width > still.width and shows_text_screen(image))(
                capture(retroarch.find_window() or "none")), SHOWN)

        # RetroArch's restart (h) runs the program again from the start.
        retroarch.hold("h")
        wait_for("the picture again after the restart", lambda: (
            lambda image: image is not None and not wrong_picture_pixels(image, palette, pixels))(
                capture(retroarch.window)), SHOWN)
        # Its quit key (Esc) closes the content while the program waits.
        retroarch.hold("Escape")
        status = retroarch.wait_end(30)
    finally:
        retroarch.stop()
    if status != 0:
        raise Failure("RetroArch ended with %d after its quit key:\n%s" % (status, retroarch.log()[-3000:]))
    log = retroarch.log()
    if "Unloading game" not in log:
        raise Failure("RetroArch did not unload the content:\n" + log[-3000:])


def main():
    if not os.environ.get("DISPLAY"):
        print("no X display: nothing to test")
        return 77
    for tool in ("retroarch", "xdotool", "import", "convert"):
        if shutil.which(tool) is None:
            print("%s is missing: nothing to test (tools/install-deps installs it)" % tool)
            return 77
    palette, pixels = load_picture(PICTURE)
    work = tempfile.mkdtemp(prefix="vulqa-retroarch-")
    try:
        {"picture": case_picture, "keys": case_keys}[CASE](work, palette, pixels)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
