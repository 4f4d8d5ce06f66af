"""The S3 path of the build without SMRAM, as far as the platform goes: a stand-in DXE foundation
puts the guest to sleep, QEMU wakes it, and PEI runs in the area kept for the wake."""

import pytest


@pytest.mark.parametrize("machine", ["q35", "pc"])
def test_a_wake_runs_pei_in_the_s3_area(boot, machine):
    guest = boot("s3-wake-plain", machine=machine, smm=False, memory=512, smp="2")
    guest.wait_for_log(r"^DxeCoreSleeper: going to sleep$")
    guest.wait_for_event("SUSPEND")
    assert guest.qmp("query-status")["status"] == "suspended"

    guest.qmp("system_wakeup")
    # 512 KiB and 32 KiB for each of the two processors, just below the top of low RAM.
    guest.wait_for_log(r"^PeiInstallPeiMemory MemoryBegin 0x1FF70000, MemoryLength 0x90000$")
    guest.wait_for_log(r"^DXE IPL Entry$")
    woken = guest.log[guest.log.rindex("Platform PEIM Loaded"):]
    assert "Platform PEI Firmware Volume Initialization" not in woken
    assert "DxeCoreSleeper" not in woken
    # The DXE IPL hands the wake to WakePathPei, which stops: nothing saved the lock boxes that it
    # restores, since no DXE phase ran before the sleep.
    guest.wait_for_log(r"^Enter S3 PEIM$")
    guest.wait_for_log(r"^ASSERT UefiCpuPkg/Universal/Acpi/WakePathPei/")
