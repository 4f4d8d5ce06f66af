"""Routines of the foundation at work in PEI modules, each alone with the PEI foundation."""

import re
import subprocess
import time

import pytest
from harness.paths import BUILD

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
