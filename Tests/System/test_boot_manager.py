"""The boot manager: it boots the removable-media file of a disk with no set-up, GRUB starts Linux
from there, and after an application that gives up the next option, the shell, starts."""

import pytest
from harness import image, virtio_disk
from harness.disk import make_gpt_disk
from harness.linux import linux_disk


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
