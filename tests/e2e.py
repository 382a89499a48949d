"""What the end-to-end scripts in tests/ share: the failure of a check, and
the one bounded wait, which says what it waited for when its time is up.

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
