"""The guest loses its power at random moments while a boot-time writer rewrites a 4 KiB variable
through reclaims; QEMU restarts on the same flash file. After each cut the production firmware
recovers the store and reaches the shell; the flash file, read by the independent parser, then
holds the rewritten variable whole with one of the values that the writer wrote, and every other
variable as it was. The next round's writer shows that the store still takes writes.

CORVAT_POWER_LOSS_ROUNDS sets the number of rounds (3 by default) and CORVAT_POWER_LOSS_SEED the
random moments, which every round prints, so that a failure can be replayed; a summary line of
each build is appended to the file CORVAT_POWER_LOSS_REPORT names, if set."""

import os
import random
import shutil

import pytest
from harness.variables import read_variables
from test_variables import FILL_VENDOR, KEPT

ROUNDS = int(os.environ.get("CORVAT_POWER_LOSS_ROUNDS", "3"))
SEED = int(os.environ.get("CORVAT_POWER_LOSS_SEED", str(random.randrange(1 << 32))))
# The writer's 20 rewrites take a few seconds under TCG, so cuts within this window fall among
# them, reclaims included, and sometimes after them.
LONGEST_DELAY = 4.0
FILL = ("CorvatFill", FILL_VENDOR)


def check_store(path):
    """What a recovered store must hold: the kept variables, and the rewritten one whole."""
    variables = read_variables(path)
    for name in KEPT:
        assert variables[(name, FILL_VENDOR)].data == (name + "\0").encode("utf-16-le")
    fill = variables.get(FILL)
    if fill is not None:
        assert len(fill.data) == 4096
        assert set(fill.data) <= set(range(1, 21)) and len(set(fill.data)) == 1, \
            "the rewritten variable is torn"
    return variables


@pytest.mark.parametrize("build", ["smm", "plain"])
def test_power_cuts_during_reclaims_lose_nothing(boot, build):
    moments = random.Random(SEED)
    print(f"power-loss seed {SEED}")
    writer = boot(f"{build}-variable-fill", memory=256)
    checker = None
    recoveries = 0
    for round_number in range(ROUNDS):
        writer.wait_for_log(r"^VariableFillProbe: kept variables written: Success$")
        delay = moments.uniform(0, LONGEST_DELAY)
        print(f"round {round_number}: cut {delay:.3f} s after the kept variables")
        _sleep_while_running(writer, delay)
        writer.stop()

        # The production firmware recovers the store and settles at the shell, where nothing
        # writes; only then is the file read.
        if checker is None:
            checker = boot(build, variables=writer.variables)
        else:
            shutil.copyfile(writer.variables, checker.variables)
            checker.restart()
        checker.wait_for_screen(r"^Shell>$")
        checker.stop()
        recoveries += "Ftw: Restart last write - Success" in checker.log
        check_store(checker.variables)

        shutil.copyfile(checker.variables, writer.variables)
        writer.restart()
    # The last writer runs to its end: the store takes every write after all those cuts.
    writer.wait_for_log(r"^VariableFillProbe: 20 rewrites of 4 KiB: Success$")
    writer.stop()
    assert check_store(writer.variables)[FILL].data == bytes([20]) * 4096
    summary = f"{build}: {ROUNDS} rounds, seed {SEED}, {recoveries} finished an interrupted write"
    print(summary)
    if report := os.environ.get("CORVAT_POWER_LOSS_REPORT"):
        with open(report, "a") as out:
            out.write(summary + "\n")


def _sleep_while_running(guest, seconds):
    """Lets the guest run on for that long, failing at once if the firmware stops."""
    try:
        guest.wait_until(lambda: False, f"{seconds:.3f} s", timeout=seconds)
    except AssertionError as error:
        if "gave up waiting" not in str(error):
            raise
