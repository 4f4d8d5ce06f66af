"""The boot manager: it boots the removable-media file of a disk with no set-up, GRUB starts Linux
from there, and after an application that gives up the next option, the shell, starts."""

import subprocess

import pytest
from harness import BUILD, image, virtio_disk
from harness.disk import make_gpt_disk
from harness.initramfs import make_initramfs

_DEBS = BUILD / "debs"
_KERNEL_PACKAGE = "linux-image-cloud-amd64"

# The init also writes a variable through efivarfs, that is through SetVariable at runtime, and
# reads it back. Its file holds the attributes (non-volatile, boot and runtime access), then data.
_VARIABLE = "/sys/firmware/efi/efivars/CorvatLinux-6c1f0a11-0000-4000-8000-0000000000e1"
_INIT = b"""#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox echo "corvat: init is running"
/bin/busybox cat /proc/cmdline
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox insmod /efivarfs.ko
/bin/busybox mount -t efivarfs efivarfs /sys/firmware/efi/efivars
/bin/busybox printf '\\007\\000\\000\\000written by linux' > %s
/bin/busybox echo "corvat: the variable holds '$(/bin/busybox tail -c +5 %s)'"
/bin/busybox poweroff -f
""" % (_VARIABLE.encode(), _VARIABLE.encode())

_GRUB_CONFIG = b"""set timeout=0
menuentry corvat {
  linux /vmlinuz console=ttyS0 corvat.test=1
  initrd /initrd.img
}
"""


def _download(folder, *packages):
    """Unpacks Debian packages under folder/root; nothing is installed on the host."""
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["apt-get", "download", *packages], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for deb in folder.glob("*.deb"):
        subprocess.run(["dpkg-deb", "-x", deb, folder / "root"], check=True)
    return folder / "root"


@pytest.fixture(scope="module")
def grub():
    """Debian's GRUB, made into one EFI image by its own tool, in the build folder."""
    target = _DEBS / "grub" / "grubx64.efi"
    if target.exists():
        return target
    root = _download(target.parent, "grub-efi-amd64-bin", "grub-common")
    modules = root / "usr/lib/grub/x86_64-efi"
    subprocess.run([root / "usr/bin/grub-mkimage", "-d", modules, "-O", "x86_64-efi", "-o", target,
                    "-p", "/EFI/BOOT", "part_gpt", "fat", "normal", "echo", "ls", "linux"],
                   check=True)
    return target


@pytest.fixture(scope="module")
def linux():
    """The kernel of Debian's cloud image, and an initramfs whose init is busybox."""
    folder = _DEBS / "linux"
    root = folder / "root"
    if not (folder / "vmlinuz").exists():
        depends = subprocess.run(["apt-cache", "depends", _KERNEL_PACKAGE], check=True,
                                 capture_output=True, text=True).stdout
        kernel = next(line.split()[-1] for line in depends.splitlines() if "Depends:" in line)
        root = _download(folder, kernel, "busybox-static")
        (folder / "vmlinuz").write_bytes(next((root / "boot").glob("vmlinuz-*")).read_bytes())
    # Made afresh each time, so that it follows the init script.
    efivarfs = next((root / "lib/modules").glob("*/kernel/fs/efivarfs/efivarfs.ko"))
    make_initramfs(folder / "initrd.img", {
        "init": (_INIT, True), "bin/busybox": ((root / "bin/busybox").read_bytes(), True),
        "efivarfs.ko": (efivarfs.read_bytes(), False), "proc/.keep": (b"", False),
        "sys/.keep": (b"", False)})
    return folder / "vmlinuz", folder / "initrd.img"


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
    kernel, initramfs = linux
    disk = make_gpt_disk(tmp_path / "linux.img", {
        "EFI/BOOT/BOOTX64.EFI": grub, "EFI/BOOT/grub.cfg": _GRUB_CONFIG, "vmlinuz": kernel,
        "initrd.img": initramfs})
    guest = boot(build, machine=machine, extra=virtio_disk(disk))
    guest.wait_for_console(r"corvat: init is running")
    guest.wait_for_console(r"BOOT_IMAGE=/vmlinuz console=ttyS0 corvat\.test=1")
    if build == "smm":
        # The plain build has no variable service yet: its runtime services answer
        # EFI_NOT_AVAILABLE_YET, and efivarfs shows no variables there.
        guest.wait_for_console(r"corvat: the variable holds 'written by linux'")
    guest.wait_for_console(r"reboot: Power down")
