"""The boot manager: with no stored options it boots the removable-media file of a disk, and an
application that returns goes back to it."""

import subprocess

import pytest
from harness import BUILD, image, virtio_disk
from harness.disk import make_gpt_disk

_DEBS = BUILD / "debs"


@pytest.fixture(scope="module")
def grub():
    """Debian's GRUB, made into one EFI image by its own tool, in the build folder."""
    target = _DEBS / "grubx64.efi"
    if target.exists():
        return target
    _DEBS.mkdir(parents=True, exist_ok=True)
    root = _DEBS / "root"
    for package in ("grub-efi-amd64-bin", "grub-common"):
        subprocess.run(["apt-get", "download", package], cwd=_DEBS, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for deb in _DEBS.glob("*.deb"):
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    modules = root / "usr/lib/grub/x86_64-efi"
    subprocess.run([root / "usr/bin/grub-mkimage", "-d", modules, "-O", "x86_64-efi", "-o", target,
                    "-p", "/EFI/BOOT", "part_gpt", "fat", "normal", "echo", "ls"], check=True)
    return target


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
    guest.wait_for_log(r"^\[Bds\] Nothing could be booted, and there is no front page: halting$")
    guest.wait_for_console(r"Nothing could be booted, and there is no front page: halting")
