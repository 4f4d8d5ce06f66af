"""Management mode on q35: every processor relocated into its tile, the MM drivers started inside
an MMI, and SMRAM locked and hidden once ready-to-lock has been signalled."""

import re
import uuid

import pytest
from harness import read_variables, virtio_disk
from harness.linux import EFIVARS_INIT, linux_disk, linux_images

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
    # Within the MMI that carries ready-to-lock, so that no other is needed before SMRAM closes.
    assert (locked.log.index("SetPageTableAttributes\n")
            < locked.log.index("MmIpl: ready to lock: Success\n")
            < locked.log.index("MmIpl: SMRAM is closed and locked\n"))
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


def test_a_processor_hot_added_after_the_lock_gets_a_slot_and_a_tile(boot, tmp_path):
    interrupts = tmp_path / "interrupts.log"
    guest = boot("smm", memory=256, smp="2,maxcpus=4", extra=["-D", interrupts])
    guest.wait_for_log(r"^MmIpl: starting the MM drivers: Success$")
    guest.wait_for_log(r"^MmIpl: SMRAM is closed and locked$")
    second = int(re.search(r"^CPU\[001\]  APIC ID=0001  SMBASE=(\w+)", guest.log, re.M)[1], 16)
    guest.monitor("device_add qemu64-x86_64-cpu,id=cpu2,socket-id=0,core-id=2,thread-id=0")
    guest.monitor("o /b 0xb2 4")
    added = guest.wait_for_log(r"^CpuHotplugMmi: hot-added APIC ID 0x00000002, SMBASE (0x\w+), "
                               r"EFI_SMM_CPU_SERVICE_PROTOCOL assigned number 2$")
    assert int(added[1], 16) == second + 0x2000

    # A later broadcast MMI brings the new processor in with the other two. At the shell's prompt
    # nothing else raises an MMI; QEMU writes its log in pieces, so the counts are taken once
    # every processor that entered has left.
    guest.wait_for_console(r"Shell> ")
    guest.monitor("log int")
    guest.monitor("o /b 0xb2 0")

    def settled():
        log = interrupts.read_text(errors="replace")
        return log.count("SMM: after RSM") >= 3 and log.count("SMM: enter") == log.count(
            "SMM: after RSM")

    guest.wait_until(settled, "three processors leaving MM")
    guest.monitor("log none")
    log = interrupts.read_text(errors="replace")
    assert log.count("SMM: enter") == log.count("SMM: after RSM") == 3


# Linux writes a variable from its fourth processor, and on the next start reads it back. Linux
# calls the runtime services from a workqueue; isolating the first three processors leaves that
# workqueue the fourth alone.
PINNED_VENDOR = uuid.UUID("6C1F0A11-0000-4000-8000-0000000000E3")
PINNED = f"/sys/firmware/efi/efivars/CorvatPinned-{PINNED_VENDOR}"
PINNED_INIT = EFIVARS_INIT + b"""\
if [ -e VARIABLE ]; then
  /bin/busybox echo "corvat: the pinned variable holds '$(/bin/busybox tail -c +5 VARIABLE)'"
else
  /bin/busybox echo "corvat: ready to write on CPU 3"
  read -r go
  /bin/busybox taskset 8 /bin/busybox sh -c \
    'printf "\\007\\000\\000\\000written on cpu %s" "$(/bin/busybox cut -d" " -f39 /proc/self/stat)" > VARIABLE'
  /bin/busybox echo "corvat: written"
fi
/bin/busybox poweroff -f
""".replace(b"VARIABLE", PINNED.encode())


def smm_entries(log):
    """Each processor's entry into SMM in QEMU's interrupt log: the per-processor base that Linux
    keeps in GS, and whether its last instruction was an OUT to port 0xB2 (DX holds the port)."""
    entries = []
    for state in log.split("SMM: enter\n")[1:]:
        gs = re.search(r"^GS =\w+ (\w+)", state, re.M)
        dx = re.search(r"RDX=(\w+)", state)
        entries.append((int(gs[1], 16), int(dx[1], 16) == 0xB2))
    return entries


def test_a_variable_written_on_the_fourth_processor_brings_all_four_into_mm(boot, grub, tmp_path):
    disk = linux_disk(tmp_path / "linux.img", grub, linux_images(PINNED_INIT),
                      arguments="isolcpus=0-2")
    interrupts = tmp_path / "interrupts.log"
    guest = boot("smm", memory=512, smp=4, extra=[*virtio_disk(disk), "-D", interrupts])
    guest.wait_for_console(r"corvat: ready to write on CPU 3")
    guest.monitor("log int")
    guest.type("go\r")
    guest.wait_for_console(r"corvat: written")
    guest.monitor("log none")
    guest.wait_for_console(r"reboot: Power down")
    guest.stop()

    # Each MMI brings all four into MM, among them the fourth, whose write to port 0xB2 raised it.
    entries = smm_entries(interrupts.read_text(errors="replace"))
    assert entries and len(entries) % 4 == 0
    for mmi in range(0, len(entries), 4):
        processors = dict(entries[mmi:mmi + 4])
        assert len(processors) == 4
        # Linux lays out the processors' own data in their order.
        assert [processors[gs] for gs in sorted(processors)] == [False, False, False, True]
    assert read_variables(guest.variables)[("CorvatPinned", PINNED_VENDOR)].data == b"written on cpu 3"
    guest.restart()
    guest.wait_for_console(r"corvat: the pinned variable holds 'written on cpu 3'")
