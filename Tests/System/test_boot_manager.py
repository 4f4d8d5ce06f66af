"""The boot manager: it boots the removable-media file of a disk with no set-up, GRUB starts Linux
from there, and after an application that gives up the next option, the shell, starts. It connects
what the next option needs, and every device before the shell; a disk that comes later boots before
the shell, and Continue on the front page goes on with the next option."""

import re
import struct

import pytest
from harness import image, virtio_disk
from harness.disk import make_gpt_disk
from harness.linux import linux_disk
from harness.variables import write_variable
from test_boot_options import GLOBAL, automatic_options, boot_order, disk_at
from test_setup_pages import choose


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "pc")])
def test_a_gpt_disk_boots_grub_without_stored_options(boot, grub, tmp_path, build, machine):
    disk = make_gpt_disk(tmp_path / "gpt.img", {"EFI/BOOT/BOOTX64.EFI": grub})
    guest = boot(build, machine=machine, extra=virtio_disk(disk))
    guest.wait_for_log(r"^\[Bds\]Booting UEFI .*$")
    guest.wait_for_log(r"^\[Bds\] Expand PciRoot\(0x0\)/Pci\(\w+,0x0\) -> "
                       r"PciRoot\(0x0\)/Pci\(\w+,0x0\)/HD\(1,GPT,[-\w]+,0x800,\w+\)"
                       r"/\\EFI\\BOOT\\BOOTX64\.EFI$")
    guest.wait_for_console(r"GNU GRUB +version 2\.\d+")
    guest.wait_for_console(r"grub>")


def test_an_application_that_gives_up_returns_to_the_boot_manager(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "gpt.img",
                         {"EFI/BOOT/BOOTX64.EFI": image("AbortingApp")}, megabytes=16)
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_console(r"AbortingApp: giving up")
    guest.wait_for_log(r"^Image Return Status = Aborted$")
    # The boot goes on with the next option, the shell.
    guest.wait_for_log(r"^\[Bds\]Booting UEFI Shell$")
    guest.wait_for_console(r"Shell> ")


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "q35"), ("plain", "pc")])
def test_grub_starts_linux_which_reaches_its_init(boot, grub, linux, tmp_path, build, machine):
    disk = linux_disk(tmp_path / "linux.img", grub, linux)
    guest = boot(build, machine=machine, extra=virtio_disk(disk))
    guest.wait_for_console(r"corvat: init is running")
    guest.wait_for_console(r"BOOT_IMAGE=/vmlinuz console=ttyS0 corvat\.test=1")
    guest.wait_for_console(r"corvat: the variable holds 'written by linux'")
    guest.wait_for_console(r"reboot: Power down")


def shell_maps(guest):
    """The devices that `map -r` finds, by their paths."""
    guest.wait_for_console(r"Shell> ")
    start = len(guest.console)
    guest.type("map -r\r")
    guest.wait_for_console(r"map -r\r?\n(?:.*\n)*?.*Shell> ")
    return sorted(re.findall(r"PciRoot\(0x0\)\S*", guest.console[start:]))


def test_an_option_on_the_second_disk_boots_first_and_the_shell_still_maps_every_device(
        boot, tmp_path):
    plain = make_gpt_disk(tmp_path / "plain.img", {"hello.txt": b"hello"}, megabytes=16)
    aborting = make_gpt_disk(tmp_path / "aborting.img",
                             {"EFI/BOOT/BOOTX64.EFI": image("AbortingApp")}, megabytes=16)
    disks = [*disk_at(plain, 4), *disk_at(aborting, 5)]
    # The first boot connects everything before anything, since no console is named yet.
    first = boot("smm", extra=disks)
    before = shell_maps(first)
    assert len([path for path in before if "HD(" in path]) == 2
    first.stop()
    options = automatic_options(first.variables)
    second_disk = next(number for number, slot in options.items() if slot == 5)
    order = boot_order(first.variables)
    order.remove(second_disk)
    write_variable(first.variables, "BootOrder", GLOBAL,
                   struct.pack(f"<{len(order) + 1}H", *(int(n, 16) for n in [second_disk, *order])))

    again = boot("smm", variables=first.variables, extra=disks)
    again.wait_for_log(r"^Image Return Status = Aborted$")
    # It was the first option tried.
    booted = again.log[:again.log.index("Image Return Status = Aborted")]
    assert len(re.findall(r"^\[Bds\]Booting ", booted, re.M)) == 1
    # The shell, which comes after the other disk's option, sees every device as before.
    again.wait_for_log(r"^\[Bds\]Booting UEFI Shell$")
    assert shell_maps(again) == before


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "pc")])
def test_a_disk_attached_after_the_first_boot_boots_before_the_shell(boot, tmp_path, build,
                                                                      machine):
    first = boot(build, machine=machine)
    first.wait_for_console(r"Shell> ")
    first.stop()
    applications = boot_order(first.variables)
    disk = make_gpt_disk(tmp_path / "gpt.img", {"EFI/BOOT/BOOTX64.EFI": image("AbortingApp")},
                         megabytes=16)
    guest = boot(build, machine=machine, variables=first.variables, extra=virtio_disk(disk))
    guest.wait_for_console(r"AbortingApp: giving up")
    guest.wait_for_log(r"^\[Bds\]Booting UEFI Shell$")
    guest.wait_for_console(r"Shell> ")
    guest.stop()
    # The disk's option stands in front of the firmware's applications, which keep their order.
    (added,) = automatic_options(guest.variables)
    assert boot_order(guest.variables) == [added, *applications]


def test_continue_on_the_front_page_goes_on_with_the_next_option(boot, tmp_path):
    returning = make_gpt_disk(tmp_path / "returning.img",
                              {"EFI/BOOT/BOOTX64.EFI": image("ReturningApp")}, megabytes=16)
    aborting = make_gpt_disk(tmp_path / "aborting.img",
                             {"EFI/BOOT/BOOTX64.EFI": image("AbortingApp")}, megabytes=16)
    guest = boot("smm", extra=[*disk_at(returning, 4), *disk_at(aborting, 5)])
    guest.wait_for_console(r"ReturningApp: done")
    guest.wait_for_log(r"^\[Bds\]Booting UEFI FrontDesk$")
    choose(guest, r"^   Continue", r"Continue", first=7)
    guest.wait_for_log(r"^\[Bds\] The front page has returned: the boot goes on$")
    guest.wait_for_console(r"AbortingApp: giving up")
    # What the order holds after the second disk's option: the shell, and not the first disk again.
    guest.wait_for_log(r"^\[Bds\]Booting UEFI Shell$")
    assert guest.console.count("ReturningApp: done") == 1
