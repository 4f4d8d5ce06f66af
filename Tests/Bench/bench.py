"""Prints the median time from QEMU's start to the firmware's first debug line, for each build.

usage: bench.py [RUNS]
"""

import statistics
import sys
import tempfile
import time

from harness import Guest

BUILDS = ("smm", "plain")


def time_to_first_line(build):
    with tempfile.TemporaryDirectory() as directory:
        start = time.monotonic()
        guest = Guest(directory, build)
        try:
            guest.wait_for_log(".")
            return time.monotonic() - start
        finally:
            guest.stop()


if __name__ == "__main__":
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    # In turn, so that a change in the machine's load falls on both builds.
    rounds = [[time_to_first_line(build) for build in BUILDS] for _ in range(runs)]
    for build, times in zip(BUILDS, zip(*rounds)):
        print(f"{build:6} start to PEI  {statistics.median(times):.3f} s")
