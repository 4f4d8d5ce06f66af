"""The DXE core: from the HOB list through the dispatch of the DXE volume, on both builds and both
machines; its timer, its exception dump, and the runtime services."""

import datetime
import re

import pytest


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "q35"), ("plain", "pc")])
def test_the_core_dispatches_the_volume_and_keeps_time(boot, build, machine):
    guest = boot(build, machine=machine)
    guest.wait_for_log(r"^DxeCore: entered with the HOB list at 0x\w+$")
    guest.wait_for_log(r"^DxeCore: dispatch is done \(Success\)$")
    # With no disk, the boot manager goes on to an application in the firmware volume: the shell
    # when variables hold its option, else the front page.
    guest.wait_for_log(r"^\[Bds\]Booting UEFI (Shell|FrontDesk)$")

    # The apriori drivers first, in the apriori file's order, and none of them failed.
    started = re.findall(r"^Loading driver at \w+ EntryPoint=\w+ (\w+)\.elf$", guest.log, re.M)
    assert started[:3] == ["ConfigDbDxe", "RuntimeDxe", "DevicePathDxe"]
    assert "FatDxe" in started
    assert not re.search(r"^(The driver .* failed|LoadImage: .*refused).*$", guest.log, re.M)

    # The timer's line is open, on the vector after the exceptions. (Its ticks are shown by the
    # watchdog below.)
    pic = re.search(r"^pic0: irr=\w+ imr=(\w+) isr=\w+ hprio=\d+ irq_base=(\w+)",
                    guest.monitor("info pic"), re.M)
    assert int(pic[1], 16) & 1 == 0 and pic[2] == "20"


def test_an_exception_in_a_driver_is_dumped_and_stops(boot):
    guest = boot("dxe-breakpoint", machine="q35")
    guest.wait_for_log(r"^DxeBreakpointProbe: INT3$")
    guest.wait_for_console(r"!!!! X64 Exception Type - 03\(#BP - Breakpoint\)")
    guest.wait_for_console(r"RIP  - (\w+)")
    assert "DxeCore: dispatch is done" not in guest.log


@pytest.mark.parametrize("machine", ["q35", "pc"])
def test_the_clock_the_watchdog_and_power_off(boot, machine):
    # QEMU stays after the power-off, so that its event can be seen.
    guest = boot("runtime-probe", machine=machine, extra=["-no-shutdown"])
    now = datetime.datetime.now(datetime.timezone.utc)
    time = guest.wait_for_log(r"^RuntimeProbe: GetTime Success (\S+ \S+), resolution 1$")
    clock = datetime.datetime.fromisoformat(time[1]).replace(tzinfo=datetime.timezone.utc)
    assert abs((clock - now).total_seconds()) < 120
    guest.wait_for_log(r"^RuntimeProbe: waiting for the watchdog$")
    guest.wait_for_log(r"^The watchdog timer expired: resetting the system$")
    guest.wait_for_event("RESET")
    guest.wait_for_log(r"^RuntimeProbe: ExitBootServices Success$")
    guest.wait_for_log(r"^RuntimeProbe: the addresses change$")
    guest.wait_for_log(r"^RuntimeProbe: SetVirtualAddressMap Success, again Unsupported$")
    # No boot has stored that boot option, and MM answers in the build without SMRAM too.
    guest.wait_for_log(r"^RuntimeProbe: at runtime GetTime Success, GetVariable Not Found$")
    guest.wait_for_log(r"^RuntimeProbe: powering off$")
    guest.wait_for_event("SHUTDOWN")
