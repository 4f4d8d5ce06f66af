"""The shell's debug commands in the guest: memory, ports and PCI, variables kept on flash,
compression and comparison of files, disks, and option ROMs."""

import re
import struct
import uuid
import zlib

from harness import read_variables, virtio_disk
from harness.disk import make_gpt_disk, read_from_disk


def test_the_debug_set_is_registered_with_its_profile_and_alias(boot):
    guest = boot("shell", smm=True)
    guest.wait_for_screen(r"^Shell>$")
    guest.type("echo %profiles%\r")
    guest.wait_for_screen(r"^;?Debug1;?\s*$")
    guest.type("alias mem\r")
    guest.wait_for_screen(r"^\s+mem:dmem\s*$")
    assert "ASSERT" not in guest.log


def _prompt(guest):
    guest.wait_for_screen(r"^Shell>\s*$")


def _run(guest, line, pattern):
    """Types line at the prompt and waits for pattern on the screen."""
    guest.type("cls\r")
    guest.wait_until(lambda: "cls" not in guest.screen, "a clear screen")
    guest.type(line + "\r")
    return guest.wait_for_screen(pattern)


def test_mm_writes_the_debug_port_and_a_device_register(boot):
    guest = boot("shell", smm=True, extra=["-device", "edu"])
    _prompt(guest)
    for value in ("0A", "5A", "5A", "5A", "0A"):
        guest.type(f"mm 402 {value} -io\r")
    guest.wait_for_log(r"(?m)^ZZZ$")
    # The edu device answers the inverse of what its second register was given.
    bar = re.search(r"1234:11e8.*?BAR0: 32 bit memory at (0x[0-9a-f]+)", guest.monitor("info pci"),
                    re.S)
    register = int(bar.group(1), 16) + 4
    guest.type(f"mm {register:X} 12345678 -mmio -w 4\r")
    _run(guest, f"mm {register:X} -mmio -w 4 -n",
         rf"(?i)^MMIO  0x{register:016X} : 0xEDCBA987\s*$")
    # Nothing serves an 8-byte port access.
    _run(guest, "mm 80 -io -w 8 -n",
         r"^mm: Problem accessing the data using Protocol - PciRootBridgeIo\s*$")
    _run(guest, "mm 1001 -w 2 -n", r"^mm: Address parameter 0000000000001001 is not aligned\.")
    _run(guest, "mm 0 -io -pci", r"^mm: Too many arguments\.")
    assert "ASSERT" not in guest.log


def test_dmem_shows_what_the_monitor_reads(boot):
    guest = boot("shell", smm=True)
    _prompt(guest)
    _run(guest, "dmem 0x9F000 30", r"^  0009F020:")
    expected = guest.read_memory(0x9F000, 0x30)
    lines = re.findall(r"^  ([0-9A-F]{8}): ((?:[0-9A-F]{2}[ -]){15}[0-9A-F]{2})", guest.screen,
                       re.M)
    shown = bytes.fromhex("".join(data.replace("-", " ") for _, data in lines))
    assert [int(offset, 16) for offset, _ in lines] == [0x9F000, 0x9F010, 0x9F020]
    assert shown == expected
    # Without an address: the system table, then its explanation.
    _run(guest, "mem", r"^SMBIOS Table     [0-9A-F]{16}\s*$")
    assert "Valid EFI Header at Address" in guest.screen
    assert "ASSERT" not in guest.log


PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.
VENDOR = "11111111-2222-3333-4444-555555555555"

VARIABLES = (b"@echo -off\r\n"
             b"fs0:\r\n"
             b"if not exist f.bin then\r\n"
             b"  setvar T -guid " + VENDOR.encode() + b" -nv -bs =H0102\r\n"
             b"  dmpstore T -guid " + VENDOR.encode() + b" -s f.bin\r\n"
             b"  echo first-done\r\n"
             b"else\r\n"
             b"  setvar T -guid " + VENDOR.encode() + b" >a kept.txt\r\n"
             b"  dmpstore T -guid " + VENDOR.encode() + b" -d >a deleted.txt\r\n"
             b"  setvar T -guid " + VENDOR.encode() + b" >a gone.txt\r\n"
             b"  dmpstore -guid " + VENDOR.encode() + b" -l f.bin >a loaded.txt\r\n"
             b"  setvar T -guid " + VENDOR.encode() + b" >a back.txt\r\n"
             b"  echo second-done\r\n"
             b"endif\r\n")


def test_a_variable_set_saved_deleted_and_loaded_lasts_on_flash(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": VARIABLES})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^first-done\s*$")
    guest.stop()
    name = "T\0".encode("utf-16-le")
    stored = read_variables(guest.variables)[("T", uuid.UUID(VENDOR))]
    assert (stored.attributes, stored.data) == (3, b"\x01\x02")
    partition = f"{disk}@@{PARTITION}"
    saved = read_from_disk(partition, "f.bin")
    # NameSize 4, DataSize 2, the name, the vendor, attributes 3, the data, then the CRC.
    assert len(saved) == 38
    assert saved[:8] == struct.pack("<II", 4, 2)
    assert saved[8:12 + 16] == name + uuid.UUID(VENDOR).bytes_le
    assert saved[28:34] == struct.pack("<I", 3) + b"\x01\x02"
    assert zlib.crc32(saved[:34]) == struct.unpack("<I", saved[34:])[0]

    guest.start()
    guest.wait_for_screen(r"^second-done\s*$")
    guest.stop()
    shown = f"{VENDOR} - T - 0002 Bytes\r\n01 02 \r\n".encode()
    assert read_from_disk(partition, "kept.txt") == shown
    assert b"Delete variable '" + VENDOR.encode() + b":T': Success" in read_from_disk(
        partition, "deleted.txt")
    assert b"Unable to get" in read_from_disk(partition, "gone.txt")
    assert b"Variable NV+BS '" + VENDOR.encode() + b":T' DataSize = 0x02" in read_from_disk(
        partition, "loaded.txt")
    assert read_from_disk(partition, "back.txt") == shown
    assert "ASSERT" not in guest.log
