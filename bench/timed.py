#!/usr/bin/env python3
"""Runs one command and prints how long it took, in microseconds, from the
monotonic clock: read right before the child starts and right after it ends,
so that this helper's own start-up is not counted.

    timed.py OUTFILE COMMAND [ARG...]

The command's stdout goes to OUTFILE, its stderr to /dev/null. Prints
"MICROSECONDS STATUS".
"""
import subprocess
import sys
import time


def main() -> int:
    if len(sys.argv) < 3:
        print("usage: timed.py OUTFILE COMMAND [ARG...]", file=sys.stderr)
        return 2
    with open(sys.argv[1], "wb") as out:
        start = time.monotonic_ns()
        status = subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.DEVNULL).returncode
        end = time.monotonic_ns()
    print((end - start) // 1000, status)
    return 0


if __name__ == "__main__":
    sys.exit(main())
