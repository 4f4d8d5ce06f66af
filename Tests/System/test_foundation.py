"""Routines of the foundation at work in PEI modules, each alone with the PEI foundation."""

import re
import subprocess
import time

import pytest
from harness import virtio_disk
from harness.linux import linux_disk
from harness.paths import BUILD

PERMANENT_MEMORY = range(0x1AFBE000, 0x1AFBE000 + 0x4042000)  # What BarePlatform installs
LOADED = r"Loading PEIM at 0x(\w+) EntryPoint=0x\w+ {}\.efi\n"


def elf(name):
    return BUILD / "images" / f"{name}.elf"


def symbol_range(name, symbol):
    for line in subprocess.run(["nm", "-S", elf(name)], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[3] == symbol:
            start = int(fields[0], 16)
            return range(start, start + int(fields[1], 16))
    raise AssertionError(f"{symbol} is not in {name}")


def instruction_address(name, mnemonic):
    listing = subprocess.run(["objdump", "-d", elf(name)], capture_output=True, text=True,
                             check=True).stdout
    return int(re.search(rf"^ +(\w+):\t[0-9a-f ]+\t{mnemonic}\b", listing, re.MULTILINE)[1], 16)


def entry_point(name):
    header = subprocess.run(["readelf", "-h", elf(name)], capture_output=True, text=True,
                            check=True).stdout
    return int(re.search(r"Entry point address: +0x(\w+)", header)[1], 16)


def register(guest, name):
    return int(re.search(rf"\b{name} ?= *(\w+)", guest.monitor("info registers"))[1], 16)


def test_a_failed_status_check_logs_both_lines_and_spins(boot):
    guest = boot("foundation-AssertProbe")
    base = int(guest.wait_for_log(LOADED.format("AssertProbe"))[1], 16)
    guest.wait_for_log(r"^\nASSERT_EFI_ERROR \(Status = Not Found\)\n"
                       r"ASSERT Tests/Images/Foundation/AssertProbe\.cpp\(\d+\): !EFI_ERROR \(Status\)\n")
    assert register(guest, "RIP") - base in symbol_range("AssertProbe", "_Z11SpinForeverv")


def test_without_the_debug_port_the_boot_goes_on(boot):
    # QEMU's debug console moves away from 0x402, which then reads as no device.
    guest = boot("pei-foundation", extra=["-global", "isa-debugcon.iobase=0x403"])
    guest.wait_until(lambda: "HLT=1" in guest.monitor("info registers"), "the DXE IPL's halt")
    # The stand-in DXE IPL halts in permanent memory, where only a boot that went on can be.
    assert register(guest, "RIP") in PERMANENT_MEMORY
    assert guest.log == ""


def test_an_unhandled_exception_is_dumped_on_the_serial_port(boot):
    guest = boot("foundation-ExceptionProbe")
    base = int(guest.wait_for_log(LOADED.format("ExceptionProbe"))[1], 16)
    guest.wait_for_log("ExceptionProbe: handlers installed\n")
    guest.wait_for_console(r"!!!! X64 Exception Type - 06\(#UD - Invalid Opcode\)  "
                           r"CPU Apic ID - 00000000 !!!!\r\nRIP  - (\w+),")
    rip = int(re.search(r"RIP  - (\w+)", guest.console)[1], 16)
    assert rip == base + instruction_address("ExceptionProbe", "ud2")

    found = guest.wait_for_console(r"!!!! Find image based on IP\(0x(\w+)\) ExceptionProbe\.elf "
                                   r"\(ImageBase=(\w+), EntryPoint=(\w+)\) !!!!\r\n")
    assert [int(value, 16) for value in found.groups()] == [
        rip, base, base + entry_point("ExceptionProbe")]
    assert re.search(r"FXSAVE_STATE - \w+0\r\n", guest.console)
    assert guest.log.endswith("ExceptionProbe: handlers installed\n")


@pytest.mark.parametrize("machine, timer", [("q35", 0x608), ("pc", 0xB008)])
def test_a_stall_over_a_timer_wrap_lasts_as_long_as_asked(boot, machine, timer):
    guest = boot("foundation-StallProbe", machine=machine)
    guest.wait_for_log("StallProbe: waiting\n")
    began = time.monotonic()
    guest.wait_for_log("StallProbe: done\n")
    # Less the time that noticing the first line may have taken.
    assert time.monotonic() - began >= 6 - 0.1
    assert re.search(rf"^ *0*{timer:x}-0*{timer + 3:x} \(prio \d+, i/o\): acpi-tmr\r?$",
                     guest.monitor("info mtree -f"), re.MULTILINE | re.IGNORECASE)


def memory_type(settings, address):
    """The type of an address by the processor's rules, from the MTRRs that the probe logged."""
    default, fixed, variables = settings
    if address < 0x100000:
        units = [(0, 0x10000)] + [(0x80000 + n * 0x20000, 0x4000) for n in range(2)] + [
            (0xC0000 + n * 0x8000, 0x1000) for n in range(8)]
        for index, (base, unit) in enumerate(units):
            if base <= address < base + 8 * unit:
                return fixed[index] >> (8 * ((address - base) // unit)) & 0xFF
    types = {base & 0xFF for base, mask in variables
             if mask & 0x800 and (address & mask & ~0xFFF) == (base & mask & ~0xFFF)}
    if not types:
        return default & 0xFF
    if 0 in types:
        return 0
    assert len(types) == 1 or types == {4, 6}, f"undefined type at {address:#x}"
    return min(types)


def test_the_apic_and_the_mtrrs_of_a_q35_guest(boot):
    guest = boot("foundation-ProcessorProbe", memory=2048)
    guest.wait_for_log("ProcessorProbe: done\n")
    log = guest.log
    assert log.count(": Success\n") == 4
    default = int(re.search(r"ProcessorProbe: default (\w+)", log)[1], 16)
    fixed = [int(value, 16) for value in re.findall(r"ProcessorProbe: fixed \d+ (\w+)", log)]
    variables = [(int(base, 16), int(mask, 16))
                 for base, mask in re.findall(r"ProcessorProbe: variable \d+ (\w+) (\w+)", log)]
    assert default & 0xC00 == 0xC00  # MTRRs and fixed ranges enabled
    assert sum(mask & 0x800 != 0 for _, mask in variables) <= len(variables) - 2

    uc, wb = 0, 6
    for address, expected in [(0, wb), (0x9F000, wb), (0xA0000, uc), (0xFF000, uc), (0x100000, wb),
                              (0x7FFFF000, wb), (0x80000000, uc), (0xB0000000, uc),
                              (0xFFFFF000, uc), (0x100000000, wb), (0x17FFFF000, wb),
                              (0x180000000, uc)]:
        assert memory_type((default, fixed, variables), address) == expected, hex(address)

    lapic = guest.monitor("info lapic")
    assert re.search(r"^SPIV\s+0x0000010f", lapic, re.MULTILINE)
    assert re.search(r"^LVT0\s+0x\w+ .*ExtINT", lapic, re.MULTILINE)
    assert re.search(r"^LVT1\s+0x\w+ .*NMI", lapic, re.MULTILINE)


def test_processors_started_at_once_share_one_spin_lock(boot):
    guest = boot("foundation-SpinLockProbe", smp=4)
    # Four processors each add 100,000; a lock that let two in at once would lose additions.
    guest.wait_for_log(r"^SpinLockProbe: 4 processors, StartupAllAPs Success, total 400000$")


def linux_uncachable_ranges(guest):
    """The uncachable ranges of Linux's /proc/mtrr, as (base, size in MiB)."""
    listing = guest.wait_for_console(r"corvat: mtrr begin\r?\n((?:.*\n)*?)corvat: mtrr end")[1]
    ranges = re.findall(r"^reg\d+: base=0x(\w+) \( *\d+MB\), size= *(\d+)MB, count=\d+: (\S+)\r?$",
                        listing, re.MULTILINE)
    return sorted((int(base, 16), int(size)) for base, size, kind in ranges if kind == "uncachable")


def test_linux_finds_the_pci_holes_uncachable(boot, grub, linux, tmp_path):
    disk = linux_disk(tmp_path / "linux.img", grub, linux)
    guest = boot("plain", memory=2048, extra=virtio_disk(disk))
    assert linux_uncachable_ranges(guest) == [(0xB0000000, 256), (0xC0000000, 1024)]


def test_linux_sees_the_ram_above_4_gib_and_the_holes_below_uncachable(boot, grub, linux, tmp_path):
    disk = linux_disk(tmp_path / "linux.img", grub, linux)
    guest = boot("plain", memory="6G", extra=virtio_disk(disk))
    uncachable = linux_uncachable_ranges(guest)
    # Two GiB below the PCI holes on q35, the other four above 4 GiB.
    usable = [(int(start, 16), int(end, 16) + 1) for start, end in
              re.findall(r"BIOS-e820: \[mem 0x(\w+)-0x(\w+)\] usable", guest.console)]
    assert (0x100000000, 0x200000000) in usable
    assert max(end for _, end in usable) == 0x200000000
    covered = 0xB0000000
    for base, megabytes in uncachable:
        if base <= covered:
            covered = max(covered, base + (megabytes << 20))
    assert covered >= 0x100000000, hex(covered)
