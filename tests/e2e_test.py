#!/usr/bin/env python3
"""The end-to-end scripts' shared wait (tests/e2e.py): what it returns, how
it spends the time between looks, and that giving up names what it waited
for and what was seen. Bounds of a fraction of a second: the waits it
checks end by themselves.
"""
import sys

sys.dont_write_bytecode = True
from e2e import Failure, wait_for  # noqa: E402


def check(what, condition):
    if not condition:
        print("FAIL: " + what)
        sys.exit(1)


def main():
    looks = iter([None, 0, "", "found"])
    check("the first true value is returned", wait_for("a value", lambda: next(looks), 5) == "found")

    pauses = []
    values = iter([False, False, 7])
    got = wait_for("a count", lambda: next(values), 5, pause=pauses.append)
    check("a pause between looks and none after the last", got == 7 and len(pauses) == 2)
    check("each pause told the time left", all(0 < left <= 5 for left in pauses))

    try:
        wait_for("the thing that never comes", lambda: False, 0.2, seen=lambda: "the screen shows nothing")
        check("giving up raises Failure", False)
    except Failure as failure:
        message = str(failure)
        check("the message names the wait: " + message,
              message == "gave up after 0.2 s waiting for the thing that never comes; the screen shows nothing")

    def closed(left):
        raise Failure("closed")

    try:
        wait_for("a pause that raises", lambda: False, 5, pause=closed)
        check("a pause's Failure goes through", False)
    except Failure as failure:
        check("a pause's Failure goes through unchanged", str(failure) == "closed")
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
