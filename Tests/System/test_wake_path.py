"""WakePathPei of the plain build, called as on an S3 wake, with the lock boxes of a probe."""

import re

MODE = 0x9F000  # Read by the probe: which waking vector its FACS offers.
RESUME = [re.escape(line) for line in [
    "Enter S3 PEIM", "S3ResumeExecuteBootScript()",
    "transfer control to Standalone Boot Script Executor"]]
EXECUTOR_STACK_SIZE = 0x10000


def wake(boot, mode):
    guest = boot("wake-path", extra=["-device", f"loader,addr={MODE:#x},data={mode},data-len=1"])
    stack = int(guest.wait_for_log(r"WakeProbe: mode \d, executor stack at (\w+)\n")[1], 16)
    for line in RESUME:
        guest.wait_for_log(line + r"\n")
    frame = int(guest.wait_for_log(r"WakeProbe: executor on (\w+), context \w+\n")[1], 16)
    assert stack < frame < stack + EXECUTOR_STACK_SIZE
    guest.wait_for_log(r"Signal EndOfS3Resume\n(.*\n)*Locate Smm Communicate Ppi failed \(Not Found\)!\n")
    return guest


def test_a_real_mode_vector_goes_through_the_executors_routine(boot):
    guest = wake(boot, 1)
    guest.wait_for_log(r"Transfer to 16bit OS waking vector - 9A000\nWakeProbe: real-mode vector 9A000\n")


def test_a_32_bit_vector_runs_without_paging(boot):
    guest = wake(boot, 2)
    guest.wait_for_log(r"Stack Base: 0x\w+, Stack Size: 0x80\n"
                       r"Transfer to 32bit OS waking vector - 9A000\nPG=0\n")
    registers = guest.monitor("info registers")
    assert re.search(r"CS =0010 00000000 ffffffff 00cf9b00", registers)
    assert re.search(r"EFER=0+\b", registers)


def test_a_64_bit_vector_stops(boot):
    guest = wake(boot, 3)
    guest.wait_for_log(r"Transfer to 64bit OS waking vector - 9A000\n"
                       r"Unsupported for 32bit DXE transfer to 64bit OS waking vector!\n"
                       r"ASSERT .*\(\(BOOLEAN\)\(0==1\)\)\n")
