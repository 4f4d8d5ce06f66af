"""FAT disks, written and read with mtools."""

import struct
import subprocess
import uuid
import zlib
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
    _fill(path, files)
    return path


def _fill(image, files):
    folders = {folder for name in files for folder in PurePosixPath(name).parents if folder.name}
    for folder in sorted(folders):
        _mtools("mmd", image, f"::/{folder}")
    for name, contents in files.items():
        data = contents.read_bytes() if isinstance(contents, Path) else contents
        _mtools("mcopy", image, "-", f"::/{name}", data=data)


def read_from_disk(path, name):
    return _mtools("mcopy", path, f"::/{name}", "-")


def virtio_disk(path):
    """The QEMU arguments that attach a disk."""
    name = f"disk-{Path(path).stem}"
    return ["-drive", f"if=none,id={name},format=raw,file={path}",
            "-device", f"virtio-blk-pci,drive={name}"]


_SECTOR = 512
_ESP_TYPE = uuid.UUID("C12A7328-F81F-11D2-BA4B-00A0C93EC93B")
_ENTRIES, _ENTRY_SIZE = 128, 128
_FIRST_LBA = 2048


def _gpt_header(current, backup, entries_lba, last_usable, disk_guid, entries_crc):
    # The first usable block follows the header and the 32 blocks of entries.
    fields = [b"EFI PART", 0x00010000, 92, 0, 0, current, backup, 34, last_usable,
              disk_guid.bytes_le, entries_lba, _ENTRIES, _ENTRY_SIZE, entries_crc]
    layout = struct.Struct("<8sIIII QQQQ 16s QIII")
    header = layout.pack(*fields)
    crc = zlib.crc32(header)
    return layout.pack(*fields[:3], crc, *fields[4:]).ljust(_SECTOR, b"\0")


def make_gpt_disk(path, files=None, megabytes=64):
    """A GPT disk with one EFI system partition, formatted and filled with mtools."""
    sectors = megabytes << 20 >> 9
    last_usable = sectors - 34
    disk_guid, part_guid = uuid.uuid4(), uuid.uuid4()
    entry = struct.pack("<16s16sQQQ72s", _ESP_TYPE.bytes_le, part_guid.bytes_le, _FIRST_LBA,
                        last_usable, 0, "EFI system".encode("utf-16-le"))
    entries = entry.ljust(_ENTRIES * _ENTRY_SIZE, b"\0")
    entries_crc = zlib.crc32(entries)
    # A protective MBR: one partition of type 0xEE over the whole disk.
    mbr = bytearray(_SECTOR)
    mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\0\x02\0", 0xEE, b"\xff\xff\xff", 1,
                               min(sectors - 1, 0xFFFFFFFF))
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as disk:
        disk.truncate(sectors * _SECTOR)
        disk.write(mbr)
        disk.write(_gpt_header(1, sectors - 1, 2, last_usable, disk_guid, entries_crc))
        disk.write(entries)
        disk.seek((sectors - 33) * _SECTOR)
        disk.write(entries)
        disk.write(_gpt_header(sectors - 1, 1, sectors - 33, last_usable, disk_guid, entries_crc))
    partition = f"{path}@@{_FIRST_LBA * _SECTOR}"
    _mtools("mformat", partition, "-T", str(last_usable - _FIRST_LBA + 1), "-h", "1", "-s", "32",
            "::")
    _fill(partition, files or {})
    return path
