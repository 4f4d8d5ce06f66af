"""ApStartupPei: the processors' start, count and work, on the firmware and on a platform that only
installs memory and then asks for work."""

import re
import subprocess

import pytest

CPUS = {"one start-up IPI": [], "two start-up IPIs": ["-cpu", "qemu64,vendor=GenuineIntel,cpuid-0xb=off"]}
EFER_LMA = 0x400


def boot_to_halt(boot, extra=()):
    guest = boot("ap-startup", smm=True, smp="4,maxcpus=8", extra=extra)
    guest.wait_for_log(r"^MpPlatform: halting$")
    return guest


def application_processors(guest):
    """Each AP's state, once all of them halt."""

    def halted():
        cpus = re.split(r"^CPU#\d+", guest.monitor("info registers -a"), flags=re.MULTILINE)[2:]
        return cpus if cpus and all("HLT=1" in cpu for cpu in cpus) else None

    return guest.wait_until(halted, "every application processor halts")


@pytest.mark.parametrize("cpu", CPUS.values(), ids=CPUS.keys())
def test_processors_start_count_and_work(boot, cpu):
    guest = boot_to_halt(boot, cpu)
    for line in ["WakeupBufferStart = 2F000, WakeupBufferSize = 1000",
                 "MpInitLib: Find 4 processors in system.",
                 "MpPlatform: StartupAllAPs Success, runs 3",
                 "MpPlatform: StartupAllAPs Success, runs 9",
                 "MpPlatform: StartupThisAP 3 Success, ran 4 times",
                 "  APICID - 0x00000003, BIST - 0x00000000"]:
        assert line + "\n" in guest.log
    # The refusals leave the interrupt lines as they were: LINT0 is unmasked ExtINT.
    refusal = re.search(r"SwitchBSP Invalid Parameter, Not Found, LINT0 (\w+)", guest.log)
    assert refusal and int(refusal[1], 16) & 0x10000 == 0

    cpus = application_processors(guest)
    assert len(cpus) == 3
    for state in cpus:
        assert "CS64" in re.search(r"^CS =.*$", state, re.MULTILINE)[0]
        assert int(re.search(r"EFER=(\w+)", state)[1], 16) & EFER_LMA
    # The borrowed page holds its old bytes again: the start-up code is gone.
    assert guest.read_memory(0x2F000, 4) != bytes.fromhex("6689c58c")


def test_wakeups_survive_processors_that_share_one_host_core(boot):
    """With every vCPU on one host core, a vCPU can stop anywhere for a whole time slice."""
    for _ in range(3):
        guest = boot("ap-startup", smm=True, smp="4,maxcpus=8")
        subprocess.run(["taskset", "-a", "-p", "-c", "0", str(guest.pid)], check=True,
                       capture_output=True)
        guest.wait_for_log(r"^MpPlatform: halting$")
        assert "MpPlatform: StartupThisAP 3 Success, ran 4 times\n" in guest.log
        assert len(application_processors(guest)) == 3
        guest.stop()


@pytest.mark.parametrize("build, machine, buffer", [("smm", "q35", "2F000"), ("plain", "pc", "9F000")])
def test_the_firmware_starts_every_processor(boot, build, machine, buffer):
    guest = boot(build, machine=machine, smp="4,maxcpus=8")
    guest.wait_for_log(r"^DXE IPL Entry$")
    for line in ["BootCpuCount=4 mMaxCpuCount=8",
                 f"WakeupBufferStart = {buffer}, WakeupBufferSize = 1000",
                 "MpInitLib: Find 4 processors in system."]:
        assert line in guest.log
    cpus = application_processors(guest)
    assert len(cpus) == 3 and all("CS64" in cpu for cpu in cpus)
