"""Debian's GRUB and Linux kernel, unpacked into the build folder, and a busybox initramfs whose
init reports what Linux sees of the machine and powers off."""

import fcntl
import functools
import hashlib
import subprocess

from .disk import make_gpt_disk
from .initramfs import make_initramfs
from .paths import BUILD

_DEBS = BUILD / "debs"
_KERNEL_PACKAGE = "linux-image-cloud-amd64"

# The memory types are printed between two markers, so that a test can take exactly those lines.
# Then init writes a variable through efivarfs, that is through SetVariable at runtime, and reads
# it back. Its file holds the attributes (non-volatile, boot and runtime access), then the data.
# Last it shows the bytes of the boot manager's time-out as efivarfs gives them.
VARIABLE = "/sys/firmware/efi/efivars/CorvatLinux-6c1f0a11-0000-4000-8000-0000000000e1"
TIMEOUT_VARIABLE = "/sys/firmware/efi/efivars/Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c"
INIT = b"""#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox echo "corvat: init is running"
/bin/busybox cat /proc/cmdline
/bin/busybox echo "corvat: mtrr begin"
/bin/busybox cat /proc/mtrr
/bin/busybox echo "corvat: mtrr end"
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox insmod /efivarfs.ko
/bin/busybox mount -t efivarfs efivarfs /sys/firmware/efi/efivars
/bin/busybox printf '\\007\\000\\000\\000written by linux' > %s
/bin/busybox echo "corvat: the variable holds '$(/bin/busybox tail -c +5 %s)'"
/bin/busybox echo "corvat: Timeout holds$(/bin/busybox hexdump -v -e '1/1 " %%02x"' %s)"
/bin/busybox poweroff -f
""" % (VARIABLE.encode(), VARIABLE.encode(), TIMEOUT_VARIABLE.encode())

GRUB_CONFIG = b"""set timeout=0
menuentry corvat {
  linux /vmlinuz console=ttyS0 corvat.test=1
  initrd /initrd.img
}
"""


def _alone(make):
    """Lets one test process at a time fetch and unpack into the shared folder; the others wait
    and then find the files there."""

    @functools.wraps(make)
    def wrapper(*arguments):
        _DEBS.mkdir(parents=True, exist_ok=True)
        # Closing the file gives up the lock.
        with open(_DEBS / ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            return make(*arguments)

    return wrapper


def _download(folder, *packages):
    """Unpacks Debian packages under folder/root; nothing is installed on the host."""
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run(["apt-get", "download", *packages], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for deb in folder.glob("*.deb"):
        subprocess.run(["dpkg-deb", "-x", deb, folder / "root"], check=True)
    return folder / "root"


@_alone
def grub_image():
    """Debian's GRUB, made into one EFI image by its own tool."""
    target = _DEBS / "grub" / "grubx64.efi"
    if target.exists():
        return target
    root = _download(target.parent, "grub-efi-amd64-bin", "grub-common")
    modules = root / "usr/lib/grub/x86_64-efi"
    subprocess.run([root / "usr/bin/grub-mkimage", "-d", modules, "-O", "x86_64-efi", "-o", target,
                    "-p", "/EFI/BOOT", "part_gpt", "fat", "normal", "echo", "ls", "linux"],
                   check=True)
    return target


@_alone
def linux_images(init=INIT, files=None):
    """The kernel of Debian's cloud image, and an initramfs with `init` and `files` (a map from
    paths to (bytes, executable)); other contents give a new initramfs."""
    files = files or {}
    folder = _DEBS / "linux"
    contents = hashlib.sha256(init)
    for name, (data, executable) in sorted(files.items()):
        contents.update(name.encode() + bytes([executable]) + hashlib.sha256(data).digest())
    initramfs = folder / f"initrd-{contents.hexdigest()[:12]}.img"
    root = folder / "root"
    busybox = root / "bin/busybox"
    if not ((folder / "vmlinuz").exists() and busybox.exists()):
        depends = subprocess.run(["apt-cache", "depends", _KERNEL_PACKAGE], check=True,
                                 capture_output=True, text=True).stdout
        kernel = next(line.split()[-1] for line in depends.splitlines() if "Depends:" in line)
        root = _download(folder, kernel, "busybox-static")
        (folder / "vmlinuz").write_bytes(next((root / "boot").glob("vmlinuz-*")).read_bytes())
    if not initramfs.exists():
        efivarfs = next((root / "lib/modules").glob("*/kernel/fs/efivarfs/efivarfs.ko"))
        make_initramfs(initramfs, {
            "init": (init, True), "bin/busybox": (busybox.read_bytes(), True),
            "efivarfs.ko": (efivarfs.read_bytes(), False), "proc/.keep": (b"", False),
            "sys/.keep": (b"", False), **files})
    return folder / "vmlinuz", initramfs


def linux_disk(path, grub, linux):
    """A GPT disk from which GRUB, as the removable-media file, starts the kernel with INIT."""
    kernel, initramfs = linux
    return make_gpt_disk(path, {
        "EFI/BOOT/BOOTX64.EFI": grub, "EFI/BOOT/grub.cfg": GRUB_CONFIG, "vmlinuz": kernel,
        "initrd.img": initramfs})
