"""FAT disks, written and read with mtools."""

import subprocess
from pathlib import Path, PurePosixPath


def _mtools(tool, disk, *arguments, data=None):
    command = [tool, "-i", disk, *arguments]
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout


def make_disk(path, files=None, megabytes=16, fat32=False):
    """An unpartitioned disk. `files` maps names such as "EFI/BOOT/BOOTX64.EFI" to bytes or a Path."""
    files = files or {}
    with open(path, "wb") as disk:
        disk.truncate(megabytes << 20)
    _mtools("mformat", path, *(["-F"] if fat32 else []), "::")
    folders = {folder for name in files for folder in PurePosixPath(name).parents if folder.name}
    for folder in sorted(folders):
        _mtools("mmd", path, f"::/{folder}")
    for name, contents in files.items():
        data = contents.read_bytes() if isinstance(contents, Path) else contents
        _mtools("mcopy", path, "-", f"::/{name}", data=data)
    return path


def read_from_disk(path, name):
    return _mtools("mcopy", path, f"::/{name}", "-")


def virtio_disk(path):
    """The QEMU arguments that attach a disk."""
    name = f"disk-{Path(path).stem}"
    return ["-drive", f"if=none,id={name},format=raw,file={path}",
            "-device", f"virtio-blk-pci,drive={name}"]
