"""What the end-to-end scripts in tests/ share: the failure of a check, the
one bounded wait, which says what it waited for when its time is up, and
the reading of a screenshot.

Each script is run as `python3 tests/NAME.py`, so this folder is first on
its path and `import e2e` finds this file.
"""
import time


class Failure(Exception):
    """A check that failed; the message says what was expected and what was seen."""


def wait_for(what, condition, seconds=20.0, pause=None, seen=None):
    """Looks at `condition` until it gives something true, and returns that.

    After `seconds` it raises Failure naming `what`, and what `seen()` tells
    of the state at that moment. Between looks it calls `pause(left)`, left
    being the seconds that remain (a script that reads output meanwhile
    reads it there), or by default sleeps 0.05 s.
    """
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        left = end - time.monotonic()
        if left <= 0:
            message = "gave up after %g s waiting for %s" % (seconds, what)
            if seen is not None:
                message += "; " + seen()
            raise Failure(message)
        if pause is None:
            time.sleep(min(0.05, left))
        else:
            pause(left)


def read_ppm(ppm):
    """A binary PPM (what ImageMagick's import gives) as (width, height, RGB bytes)."""
    # P6, width, height, maximum, each ended by white space, then the pixels.
    fields, at = [], 0
    while len(fields) < 4:
        while ppm[at:at + 1].isspace():
            at += 1
        end = at
        while end < len(ppm) and not ppm[end:end + 1].isspace():
            end += 1
        if end == at:
            raise Failure("a screenshot that is no PPM: %r" % ppm[:32])
        fields.append(ppm[at:end])
        at = end
    return int(fields[1]), int(fields[2]), ppm[at + 1:]
