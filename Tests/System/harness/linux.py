"""Debian's GRUB and Linux kernel, unpacked into the build folder, and a busybox initramfs whose
init reports what Linux sees of the machine and powers off."""

import fcntl
import functools
import hashlib
import re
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

# The start of an init that reads and writes UEFI variables through efivarfs.
EFIVARS_INIT = b"""#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox insmod /efivarfs.ko
/bin/busybox mount -t efivarfs efivarfs /sys/firmware/efi/efivars
"""

# An init that lists the boot options as Linux's efibootmgr reads them, between two markers.
EFIBOOTMGR_INIT = EFIVARS_INIT + b"""\
/bin/busybox echo "corvat: efibootmgr begin"
/bin/efibootmgr -v
/bin/busybox echo "corvat: efibootmgr end"
/bin/busybox poweroff -f
"""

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


def _kernel():
    """Debian's cloud kernel and static busybox, unpacked once under the shared folder."""
    folder = _DEBS / "linux"
    root = folder / "root"
    if not ((folder / "vmlinuz").exists() and (root / "bin/busybox").exists()):
        depends = subprocess.run(["apt-cache", "depends", _KERNEL_PACKAGE], check=True,
                                 capture_output=True, text=True).stdout
        kernel = next(line.split()[-1] for line in depends.splitlines() if "Depends:" in line)
        root = _download(folder, kernel, "busybox-static")
        (folder / "vmlinuz").write_bytes(next((root / "boot").glob("vmlinuz-*")).read_bytes())
    return folder / "vmlinuz", root


def _needed(path):
    """The shared libraries that an ELF file names; none for a script."""
    with open(path, "rb") as file:
        if file.read(4) != b"\x7fELF":
            return []
    dynamic = subprocess.run(["readelf", "-d", path], check=True, capture_output=True,
                             text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def _programs(packages):
    """Programs of Debian packages, with the libraries they need and the loader, as initramfs
    entries. The packages are unpacked under the shared folder, never installed."""
    root = _DEBS / ("programs-" + "-".join(sorted(packages))) / "root"
    if not root.exists():
        depends = set(packages)
        for package in packages:
            listing = subprocess.run(["apt-cache", "depends", package], check=True,
                                     capture_output=True, text=True).stdout
            depends |= {line.split()[-1] for line in listing.splitlines()
                        if line.strip().startswith(("Depends:", "PreDepends:")) and "<" not in line}
        root = _download(root.parent, *sorted(depends), "libc6")
    files = {}
    libraries = [folder for folder in (root / "lib/x86_64-linux-gnu", root / "usr/lib/x86_64-linux-gnu")
                 if folder.exists()]

    def add_library(name):
        target = f"lib/x86_64-linux-gnu/{name}"
        if target in files:
            return
        source = next(folder / name for folder in libraries if (folder / name).exists())
        files[target] = (source.resolve().read_bytes(), True)
        for needed in _needed(source.resolve()):
            add_library(needed)

    for package in packages:
        for folder in ("usr/bin", "usr/sbin", "bin", "sbin"):
            for program in (root / folder).glob("*") if (root / folder).exists() else ():
                if program.is_file() and not program.is_symlink():
                    files[f"bin/{program.name}"] = (program.read_bytes(), True)
                    for needed in _needed(program):
                        add_library(needed)
    loader = root / "lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"
    files["lib64/ld-linux-x86-64.so.2"] = (loader.resolve().read_bytes(), True)
    return files


# What the setup pages leave for the operating system, each between two markers: the SMBIOS
# tables as dmidecode decodes them, the language variable's bytes as efivarfs gives them, the boot
# options as efibootmgr shows them, and the NFIT's bytes in hexadecimal. Then it powers off.
PLATFORM_LANG_VARIABLE = ("/sys/firmware/efi/efivars/"
                          "PlatformLang-8be4df61-93ca-11d2-aa0d-00e098032b8c")
REPORT_INIT = b"""#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs dev /dev
/bin/busybox insmod /efivarfs.ko
/bin/busybox mount -t efivarfs efivarfs /sys/firmware/efi/efivars
HEX='1/1 " %%02x"'
/bin/busybox echo "corvat: dmidecode begin"
/bin/dmidecode -t 0 -t 1 -t 4 -t 19
/bin/busybox echo "corvat: dmidecode end"
/bin/busybox echo "corvat: PlatformLang$(/bin/busybox hexdump -v -e "$HEX" %s) end"
/bin/busybox echo "corvat: efibootmgr begin"
/bin/efibootmgr
/bin/busybox echo "corvat: efibootmgr end"
NFIT=/sys/firmware/acpi/tables/NFIT
[ -e $NFIT ] && /bin/busybox echo "corvat: NFIT$(/bin/busybox hexdump -v -e "$HEX" $NFIT) end"
/bin/busybox poweroff -f
""" % PLATFORM_LANG_VARIABLE.encode()


def report_linux():
    """The kernel and an initramfs whose init is REPORT_INIT."""
    return linux_images(REPORT_INIT, ("dmidecode", "efibootmgr"))


def reported(guest, name):
    """What REPORT_INIT printed between the markers of `name` in the guest's last Linux boot; the
    reports may be read in any order."""
    expression = re.compile(rf"corvat: {name} begin\r?\n(.*?)corvat: {name} end", re.S)
    matches = guest.wait_until(lambda: expression.findall(guest.console),
                               f"the report of {name}")
    return matches[-1].replace("\r\n", "\n")


def reported_bytes(guest, name):
    """The bytes that REPORT_INIT printed in hexadecimal after "corvat: `name`"."""
    expression = re.compile(rf"corvat: {name}((?: [0-9a-f]{{2}})*) end")
    matches = guest.wait_until(lambda: expression.findall(guest.console),
                               f"the bytes of {name}")
    return bytes.fromhex(matches[-1])


# The modules that give Linux its virtio disks, in the order in which they load.
VIRTIO_DISK_MODULES = ("virtio_ring", "virtio", "virtio_pci_legacy_dev", "virtio_pci_modern_dev",
                       "virtio_pci", "virtio_blk")


@_alone
def linux_images(init=INIT, packages=(), modules=()):
    """The kernel of Debian's cloud image, and an initramfs whose /init is `init`, with busybox,
    efivarfs.ko, the kernel `modules` (as /<name>.ko, for init to load) and the programs of the
    Debian `packages`; a changed init or list gives a new initramfs."""
    kernel, root = _kernel()
    folder = kernel.parent
    key = hashlib.sha256(init + "\0".join((*packages, "", *modules)).encode()).hexdigest()[:12]
    initramfs = folder / f"initrd-{key}.img"
    if not initramfs.exists():
        programs = _programs(tuple(packages)) if packages else {}
        efivarfs = next((root / "lib/modules").glob("*/kernel/fs/efivarfs/efivarfs.ko"))
        for module in modules:
            source = next((root / "lib/modules").glob(f"*/kernel/**/{module}.ko"))
            programs[f"{module}.ko"] = (source.read_bytes(), False)
        make_initramfs(initramfs, {
            "init": (init, True), "bin/busybox": ((root / "bin/busybox").read_bytes(), True),
            "efivarfs.ko": (efivarfs.read_bytes(), False), "proc/.keep": (b"", False),
            "sys/.keep": (b"", False), "tmp/.keep": (b"", False), "dev/.keep": (b"", False),
            **programs})
    return kernel, initramfs


def linux_disk(path, grub, linux, *, arguments="", files=None):
    """A GPT disk from which GRUB, as the removable-media file, starts the kernel with its
    initramfs; `arguments` are added to the kernel's command line and `files` to the disk."""
    kernel, initramfs = linux
    config = GRUB_CONFIG.replace(b"corvat.test=1", b"corvat.test=1 " + arguments.encode()
                                 if arguments else b"corvat.test=1")
    return make_gpt_disk(path, {
        "EFI/BOOT/BOOTX64.EFI": grub, "EFI/BOOT/grub.cfg": config, "vmlinuz": kernel,
        "initrd.img": initramfs, **(files or {})})


@_alone
def lspci():
    """Debian's lspci with its library, unpacked once under the shared folder; run it with the
    environment returned."""
    root = _DEBS / "pciutils" / "root"
    if not (root / "usr/bin/lspci").exists():
        root = _download(root.parent, "pciutils", "libpci3")
    return root / "usr/bin/lspci", {"LD_LIBRARY_PATH": str(root / "usr/lib/x86_64-linux-gnu")}
