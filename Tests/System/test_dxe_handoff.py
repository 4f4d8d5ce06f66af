"""The end of PEI: the DXE IPL loads a stand-in DXE foundation and starts it on its own stack and
page tables, with the HOB list that the platform module filled."""

import re

import pytest

def start(boot, build, machine, extra=()):
    guest = boot(f"dxe-handoff-{build}", machine=machine, smm=build == "smm", smp="4,maxcpus=8",
                 extra=extra)
    guest.wait_for_log(r"^DXE IPL Entry$")
    guest.wait_for_log(r"^DxeHandOffProbe: \d+ database HOBs")
    return guest


def probe(guest, pattern):
    return re.search(rf"^DxeHandOffProbe: {pattern}$", guest.log, re.MULTILINE)


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "q35"), ("plain", "pc")])
def test_the_dxe_foundation_starts_with_the_hob_list(boot, build, machine):
    guest = start(boot, build, machine)
    hob_list = int(probe(guest, r"HOB list at (\w+), type 1 version 9")[1], 16)
    assert probe(guest, "stack named yes, interrupts off")
    assert probe(guest, "volume 0x900000 0xC00000")
    # One database HOB from ConfigDbPei's start, one from its end-of-PEI callback.
    cr3 = int(probe(guest, r"2 database HOBs, CR3 (\w+)")[1], 16)

    memory = re.search(r"PeiInstallPeiMemory MemoryBegin (\w+), MemoryLength (\w+)", guest.log)
    begin, length = int(memory[1], 16), int(memory[2], 16)
    assert begin <= hob_list < begin + length
    assert begin <= cr3 < begin + length

    # The monitor agrees that the processor runs on the new tables in permanent memory.
    registers = guest.monitor("info registers")
    assert int(re.search(r"CR3=(\w+)", registers)[1], 16) == cr3
    assert begin <= int(re.search(r"RSP=(\w+)", registers)[1], 16) < begin + length
    assert begin <= int(re.search(r"GDT= *(\w+)", registers)[1], 16) < begin + length


def test_the_platform_knob_makes_the_stack_no_execute(boot):
    guest = start(boot, "smm", "q35", ["-fw_cfg", "name=opt/quab/PcdSetNxForStack,string=yes"])
    assert probe(guest, "stack named yes, interrupts off")
    no_execute = 1 << 11
    assert int(re.search(r"EFER=(\w+)", guest.monitor("info registers"))[1], 16) & no_execute


@pytest.mark.parametrize("build, machine, memory, smp", [
    ("smm", "q35", 128, "1"), ("smm", "q35", 8192, "16"), ("smm", "q35", 3072, "2,maxcpus=16"),
    ("plain", "pc", 128, "1"), ("plain", "pc", 8192, "16"), ("plain", "q35", 3072, "3")])
def test_guests_of_every_size_reach_the_hand_off(boot, build, machine, memory, smp):
    guest = boot(f"dxe-handoff-{build}", machine=machine, smm=build == "smm", memory=memory, smp=smp)
    guest.wait_for_log(r"^DxeHandOffProbe: 2 database HOBs")
    begin, length = (int(value, 16) for value in re.search(
        r"PeiInstallPeiMemory MemoryBegin (\w+), MemoryLength (\w+)", guest.log).groups())
    low_ram = min(memory << 20, 0x80000000 if machine == "q35" and memory >= 2816 else 0xC0000000)
    tseg = 16 << 20 if build == "smm" else 0
    # With S3 the plain build keeps an area below the top of low RAM.
    assert begin + length <= low_ram - tseg
    assert begin >= 0x1500000
