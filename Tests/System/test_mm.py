"""Management mode on q35: every processor relocated into its tile, the MM drivers started inside
an MMI, and SMRAM locked and hidden once ready-to-lock has been signalled."""

import re

import pytest

TSEG = 0xF000000  # 256 MiB of RAM, and QEMU's 16 MiB of extended TSEG.
TSEG_SIZE = 0x1000000


@pytest.fixture(scope="module")
def relocated(shared_boot):
    guest = shared_boot("smm", memory=256, smp=4)
    guest.wait_for_log(r"^SMM CPU Module exit from SMRAM with EFI_SUCCESS$")
    guest.wait_for_log(r"^MmIpl: starting the MM drivers: Success$")
    return guest


def test_every_processor_gets_a_tile_of_its_own(relocated):
    log = relocated.log
    assert f"SMRR Base: {TSEG:#X}, SMRR Size: {TSEG_SIZE:#X}\n".replace("0X", "0x") in log
    assert "SMRAM TileSize = 0x00002000 (0x00001000, 0x00001000)\n" in log
    cpus = re.findall(r"^CPU\[(\w+)\]  APIC ID=(\w+)  SMBASE=(\w+)  SaveState=(\w+)  Size=00000400$",
                      log, re.M)
    assert [int(slot, 16) for slot, *_ in cpus] == [0, 1, 2, 3]
    assert [int(apic, 16) for _, apic, *_ in cpus] == [0, 1, 2, 3]
    bases = [int(base, 16) for _, _, base, _ in cpus]
    assert all(b - a == 0x2000 for a, b in zip(bases, bases[1:]))
    assert all(TSEG <= base < TSEG + TSEG_SIZE for base in bases)
    assert all(int(state, 16) == int(base, 16) + 0xFC00 for _, _, base, state in cpus)


def test_the_processor_driver_starts_outside_mm_and_the_others_inside(relocated):
    started = re.findall(r"^MmCore: starting [\w-]+ at 0x\w+( in an MMI)?$", relocated.log, re.M)
    assert started[0] == "" and started[1:] and all(started[1:])
    assert "Installing QEMU flash SMM FVB\n" in relocated.log


@pytest.fixture(scope="module")
def locked(shared_boot):
    guest = shared_boot("smm-lock", memory=256, smp=4)
    guest.wait_for_log(r"^MmIpl: SMRAM is closed and locked$")
    guest.wait_for_log(r"^MmLockProbe: open after lock Device Error, locked 1$")
    return guest


def test_ready_to_lock_protects_mm_and_locks_smram(locked):
    for line in ("GetUefiMemoryMap", "Patch page table done!", "PatchSmmSaveStateMap:",
                 "SetUefiMemMapAttributes", "SetPageTableAttributes"):
        assert f"{line}\n" in locked.log
    for address in (TSEG, TSEG + TSEG_SIZE // 2, TSEG + TSEG_SIZE - 4):
        assert locked.monitor(f"xp /1wx {address:#x}").split()[-1] == "0xffffffff"
    assert locked.monitor(f"xp /1wx {TSEG - 4:#x}").split()[-1] != "0xffffffff"


def test_a_buffer_that_mm_may_not_touch_is_refused_and_mm_goes_on(locked):
    locked.wait_for_log(r"^MmLockProbe: harmless request: Not Found$")
    assert "MmLockProbe: request in boot-services memory: Access Denied\n" in locked.log
    assert "SmmIsBufferOutsideSmmValid: Not in ValidCommunicationRegion" in locked.log


def test_a_request_in_smram_is_refused_by_the_buffer_check(locked):
    buffer = int(locked.wait_for_log(r"^MmLockProbe: request in SMRAM at 0x(\w+): Access Denied$")[1],
                 16)
    overlap = re.search(r"^SmmIsBufferOutsideSmmValid: Overlap: Buffer \(0x(\w+)\) - Length "
                        r"\(0x\w+\), CpuStart \(0x(\w+)\) - PhysicalSize \(0x(\w+)\)$",
                        locked.log, re.M)
    assert overlap and int(overlap[1], 16) == buffer
    # The range that the check names lies in QEMU's TSEG, and holds the buffer.
    tseg = re.search(r"^ *(\w+)-(\w+) \(prio \d+, i/o\): tseg-blackhole\r?$",
                     locked.monitor("info mtree -f"), re.M)
    assert tseg, "QEMU shows no TSEG"
    first, size = int(overlap[2], 16), int(overlap[3], 16)
    assert int(tseg[1], 16) <= first <= buffer < first + size <= int(tseg[2], 16) + 1


def test_after_the_lock_the_flash_ignores_a_program_command_from_outside_mm(boot):
    guest = boot("smm-lock", memory=256, smp=4,
                 extra=["-fw_cfg", "name=opt/corvat/flash-probe,string=1"])
    probe = guest.wait_for_log(r"^MmLockProbe: program 0x(\w\w) at 0xFFE00100 from outside MM: "
                               r"reads 0x(\w\w), then 0x(\w\w)$")
    data, before, after = (int(value, 16) for value in probe.groups())
    # The device stayed in read-array mode, and the probe halted the guest with its byte unchanged.
    assert before == after != data
    assert guest.variables.read_bytes()[0x100] == before


@pytest.mark.parametrize("fault, report", [
    (1, r"^SMM stack overflow!$"),
    (2, r"^Access SMM communication forbidden address \(0x\w+\)!$"),
    (3, r"^Code executed on IP\(0x\w+\) out of SMM range after SMM is locked!$"),
])
def test_after_the_lock_a_faulting_mm_driver_is_reported(boot, fault, report):
    guest = boot("smm-lock", memory=256, smp=4,
                 extra=["-fw_cfg", f"name=opt/corvat/mm-fault,string={fault}"])
    guest.wait_for_log(rf"^MmLockProbe: asking for fault {fault} at 0x\w+$")
    guest.wait_for_log(report)
    if fault != 1:
        guest.wait_for_log(r"^It is invoked from the instruction before IP\(0x\w+\) in module "
                           r"\(MmFaultProbe\.elf\)$")
    assert "MmLockProbe: MM came back" not in guest.log


def test_a_processor_hot_added_after_the_lock_gets_a_slot_and_a_tile(boot):
    guest = boot("smm", memory=256, smp="2,maxcpus=4")
    guest.wait_for_log(r"^MmIpl: starting the MM drivers: Success$")
    guest.wait_for_log(r"^MmIpl: SMRAM is closed and locked$")
    second = int(re.search(r"^CPU\[001\]  APIC ID=0001  SMBASE=(\w+)", guest.log, re.M)[1], 16)
    guest.monitor("device_add qemu64-x86_64-cpu,id=cpu2,socket-id=0,core-id=2,thread-id=0")
    guest.monitor("o /b 0xb2 4")
    added = guest.wait_for_log(r"^CpuHotplugMmi: hot-added APIC ID 0x00000002, SMBASE (0x\w+), "
                               r"EFI_SMM_CPU_SERVICE_PROTOCOL assigned number 2$")
    assert int(added[1], 16) == second + 0x2000
