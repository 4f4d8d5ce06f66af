"""The DXE core: from the HOB list through the dispatch of the DXE volume, on both builds and both
machines, with the timer running."""

import re

import pytest


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "q35"), ("plain", "pc")])
def test_the_core_dispatches_the_volume_and_keeps_time(boot, build, machine):
    guest = boot(build, machine=machine)
    guest.wait_for_log(r"^DxeCore: entered with the HOB list at 0x\w+$")
    guest.wait_for_log(r"^DxeCore: dispatch is done \(Success\)$")
    # With no disk, the boot manager finds nothing to boot.
    guest.wait_for_log(r"^\[Bds\] Nothing could be booted, and there is no front page: halting$")

    # The apriori drivers first, in the apriori file's order, and none of them failed.
    started = re.findall(r"^Loading driver at \w+ EntryPoint=\w+ (\w+)\.elf$", guest.log, re.M)
    assert started[:3] == ["ConfigDbDxe", "RuntimeDxe", "DevicePathDxe"]
    assert "FatDxe" in started
    assert not re.search(r"^(The driver .* failed|LoadImage: .*refused).*$", guest.log, re.M)

    # The interval timer keeps interrupting the halted processor, which acknowledges each time.
    pic = re.search(r"^pic0: irr=\w+ imr=(\w+) isr=(\w+) hprio=\d+ irq_base=(\w+)",
                    guest.monitor("info pic"), re.M)
    assert int(pic[1], 16) & 1 == 0 and pic[3] == "20"

    def timer_interrupts():
        counts = guest.monitor("info irq")
        return int(re.search(r"^\s*0: (\d+)", counts, re.M)[1])

    first = timer_interrupts()
    guest.wait_until(lambda: timer_interrupts() > first + 10, "ten more timer interrupts")


def test_an_exception_in_a_driver_is_dumped_and_stops(boot):
    guest = boot("dxe-breakpoint", machine="q35")
    guest.wait_for_log(r"^DxeBreakpointProbe: INT3$")
    guest.wait_for_console(r"!!!! X64 Exception Type - 03\(#BP - Breakpoint\)")
    guest.wait_for_console(r"RIP  - (\w+)")
    assert "DxeCore: dispatch is done" not in guest.log
