"""smbiosview in the guest, over the tables that the firmware builds from QEMU's, judged against
what the monitor and dmidecode read."""

import re
import struct
import subprocess
import uuid

from harness import virtio_disk
from harness.disk import make_gpt_disk, read_from_disk

PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.
UUID = "00112233-4455-6677-8899-aabbccddeeff"


def _script(*lines):
    return b"".join(line.encode() + b"\r\n"
                    for line in ("@echo -off", "fs0:", *lines, "echo smbios-done"))


def _run(boot, tmp_path, lines, **options):
    """Boots with a startup script that runs lines; returns the guest and a reader of its files."""
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": _script(*lines)})
    extra = options.pop("extra", [])
    guest = boot("smm", **options, extra=[*virtio_disk(disk), *extra])
    guest.wait_for_screen(r"^smbios-done\s*$")
    return guest, lambda name: read_from_disk(f"{disk}@@{PARTITION}", name).decode("latin-1")


def _decoded(table, major, minor, tmp_path):
    """dmidecode's reading of a table, behind a 64-bit entry point of the table's version."""
    entry = bytearray(b"_SM3_\0" + bytes([0x18, major, minor, 0, 1, 0])
                      + struct.pack("<IQ", len(table), 32))
    entry[5] = -sum(entry) & 0xFF
    dump = tmp_path / "smbios.dump"
    dump.write_bytes(bytes(entry).ljust(32, b"\0") + table)
    return subprocess.run(["/usr/sbin/dmidecode", "--from-dump", str(dump)], check=True,
                          stdout=subprocess.PIPE, text=True).stdout


def _table(guest, statistics):
    address = int(re.search(r"^Table Address: +0x([0-9A-F]+)\r$", statistics, re.M).group(1), 16)
    length = int(re.search(r"^Table (?:Length|Max Size): +(\d+)\r$", statistics, re.M).group(1))
    return guest.read_memory(address, length)


def _rows(statistics):
    return [(int(t), int(h, 16), int(o, 16), int(n, 16)) for t, h, o, n in re.findall(
        r"^Index=\d{4}   Type=(\d{3})   Handle=0x([0-9A-F]{4})   Offset=0x([0-9A-F]{4})   "
        r"Length=0x([0-9A-F]{4})\r$", statistics, re.M)]


def _agree_with_dmidecode(rows, table, decoded):
    """Types, handles and formatted lengths as dmidecode lists them, at the offsets listed."""
    theirs = [(int(t), int(h, 16), int(n)) for h, t, n in re.findall(
        r"^Handle 0x([0-9A-F]{4}), DMI type (\d+), (\d+) bytes$", decoded, re.M)]
    assert [(t, h, table[o + 1]) for t, h, o, _ in rows] == theirs
    # Each structure's whole size reaches the next one.
    for (_, _, offset, length), (_, _, after, _) in zip(rows, rows[1:]):
        assert offset + length == after


def test_smbiosview_shows_system_information_and_counts_the_firmwares_own(boot, tmp_path):
    guest, read = _run(boot, tmp_path, [
        "smbiosview -t 1 >a t1.txt", "smbiosview -s >a stats.txt", "smbiosview -t 4 >a t4.txt",
        "smbiosview -t 0 >a t0.txt", "smbiosview >a all.txt"],
        extra=["-smbios", "type=1,manufacturer=Acme,serial=S123", "-uuid", UUID])
    system = read("t1.txt")
    for line in ("Type=1, Handle=0x100", "Structure Type: System Information",
                 "Format part Len : 27", "Structure Handle: 256", "Manufacturer: Acme",
                 "SerialNumber: S123"):
        assert f"{line}\r\n" in system, line
    uuid_bytes = uuid.UUID(UUID).bytes_le
    assert (f"Dump Uuid\r\nsize=16:\r\n00000000: {uuid_bytes[:8].hex(' ').upper()}-"
            f"{uuid_bytes[8:].hex(' ').upper()}  ") in system

    statistics = read("stats.txt")
    assert "Anchor String:        _SM_\r\n" in statistics
    assert "Version:              2.8\r\n" in statistics
    # QEMU's seven structures, the firmware's own type 0 and the end structure.
    assert "Number of Structures: 9\r\n" in statistics
    rows = _rows(statistics)
    assert len(rows) == 9 and rows[-1][:2] == (127, 0xFEFF)
    table = _table(guest, statistics)
    _agree_with_dmidecode(rows, table, _decoded(table, 2, 8, tmp_path))

    assert re.search(r"^CoreCount: 2\r$", read("t4.txt"), re.M)  # Two cores in one socket.
    assert "CoreCount2" not in read("t4.txt")
    assert "Vendor: Corvat\r\n" in read("t0.txt")
    # The redirected listing holds the decoded lines of every structure.
    listing = read("all.txt")
    assert listing.count("Dump Structure as:") == 9
    assert "This structure indicates the End-of-table!\r\n" in listing
    assert "ASSERT" not in guest.log


PSU = bytes([39, 0x16, 0x00, 0x27, 1, 1, 2, 3, 0, 0, 0, 0]) + struct.pack(
    "<HHHHH", 0x8000, (4 << 10) | (3 << 7) | (4 << 3) | 0b011, 0xFFFF, 0xFFFF, 0xFFFF) + \
    b"PSU Bay\0PSU 0\0Acme\0\0"


def test_smbiosview_reads_the_64_bit_table_memory_sockets_and_a_power_supply(boot, tmp_path):
    (tmp_path / "psu.bin").write_bytes(PSU)
    guest, read = _run(boot, tmp_path, [
        "smbiosview -s >a stats.txt", "smbiosview -t 4 >a t4.txt", "smbiosview -t 17 >a t17.txt",
        "smbiosview -t 39 >a t39.txt"],
        machine="q35,smbios-entry-point-type=64", memory=256, smp="2,sockets=2",
        extra=["-smbios", f"file={tmp_path / 'psu.bin'}"])
    statistics = read("stats.txt")
    assert "SMBIOS 3.0 (64-bit) Entry Point Structure:\r\n" in statistics
    assert "SMBIOS Entry Point Structure:" not in statistics
    version = re.search(r"^Version: +(\d+)\.(\d+)\r$", statistics, re.M)
    rows = _rows(statistics)
    table = _table(guest, statistics)
    decoded = _decoded(table, int(version.group(1)), int(version.group(2)), tmp_path)
    _agree_with_dmidecode(rows, table, decoded)

    sockets = read("t4.txt")
    assert "SocketDesignation: CPU 0\r\n" in sockets and "SocketDesignation: CPU 1\r\n" in sockets
    assert len(re.findall(r"^CoreCount2: 1\r$", sockets, re.M)) == 2
    memory = read("t17.txt")
    assert "Size: 256\r\n" in memory and "DeviceLocator: DIMM 0\r\n" in memory

    # The power supply's state as dmidecode reads it.
    supply = read("t39.txt")
    theirs = decoded[decoded.index("System Power Supply"):]
    assert "\tStatus: Present, OK\n" in theirs and " Status -  OK\r\n" in supply
    assert "\tType: Switching\n" in theirs and "Type -  Switching\r\n" in supply
    assert "\tInput Voltage Range Switching: Auto-switch\n" in theirs
    assert "Input Voltage Range Switching -  Auto-switch\r\n" in supply
    assert "\tPlugged: Yes\n" in theirs and "Power supply is plugged from the wall\r\n" in supply
    assert "\tHot Replaceable: Yes\n" in theirs and "Power supply is hot replaceable\r\n" in supply
    assert "Location: PSU Bay\r\n" in supply and "\tLocation: PSU Bay\n" in theirs
    assert "ASSERT" not in guest.log
