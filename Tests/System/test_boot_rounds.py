"""Boots a build again and again with four processors, to find hangs that only a busy host shows:
each boot must reach the shell's prompt. CI boots each build a few times; CORVAT_BOOT_ROUNDS sets
the number of boots of each build for a longer run by hand. A line per build, with the boots that
hung and the last line each logged, is appended to the file CORVAT_BOOT_REPORT names, if set."""

import os

import pytest
from harness.guest import GuestError

ROUNDS = int(os.environ.get("CORVAT_BOOT_ROUNDS", "3"))
# A boot to the prompt takes a few seconds under TCG; one that takes this long has hung.
HANG = 120


@pytest.mark.parametrize("build", ["smm", "plain"])
def test_every_boot_with_four_processors_reaches_the_shell(boot, build):
    guest = boot(build, smp=4)
    hangs = []
    for round_number in range(ROUNDS):
        if round_number:
            guest.restart()
        try:
            guest.wait_for_screen(r"^Shell>$", timeout=HANG)
        except GuestError as error:
            last = (guest.log.rstrip().splitlines() or ["(nothing logged)"])[-1]
            hangs.append(f"boot {round_number}: {str(error).splitlines()[0]}; last line {last!r}")
    summary = f"{build}: {ROUNDS} boots with 4 processors, {len(hangs)} hung" + "".join(
        f"\n  {hang}" for hang in hangs)
    if report := os.environ.get("CORVAT_BOOT_REPORT"):
        with open(report, "a") as out:
            out.write(summary + "\n")
    assert not hangs, summary
