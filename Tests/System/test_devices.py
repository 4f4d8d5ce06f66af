"""The console, disk, PCI and table drivers in QEMU: a test boot manager connects everything and
starts an application from the disk, which draws, echoes keys, works on files and copies the ACPI
and SMBIOS tables to its disk, where the host's own tools judge them."""

import re
import struct
import subprocess

import pytest

from harness import Key, image
from harness.disk import make_disk, virtio_disk

LOADER = "EFI/BOOT/BOOTX64.EFI"
PARTITION_START = 2048  # Sectors of 512 bytes.
PARTITION_SECTORS = 60000

BUILDS = [("smm", "q35"), ("plain", "q35"), ("plain", "pc")]


def gpt_disk(path):
    """A GPT disk whose one partition mtools formats."""
    with open(path, "wb") as disk:
        disk.truncate(32 << 20)
    layout = f"label: gpt\nstart={PARTITION_START}, size={PARTITION_SECTORS}, type=uefi\n"
    subprocess.run(["/usr/sbin/sfdisk", "-q", str(path)], input=layout.encode(), check=True)
    volume = f"{path}@@{PARTITION_START * 512}"
    subprocess.run(["mformat", "-i", volume, "-T", str(PARTITION_SECTORS), "-h", "2", "-s", "30",
                    "-v", "PROBE", "::"], check=True)
    subprocess.run(["mmd", "-i", volume, "::/EFI", "::/EFI/BOOT"], check=True)
    subprocess.run(["mcopy", "-i", volume, str(image("ProbeApp")), f"::/{LOADER}"], check=True)
    return path


def start(boot, build, machine, disk, extra=()):
    guest = boot(f"devices-{build}", machine=machine, smm=build == "smm",
                 extra=[*virtio_disk(disk), *extra])
    guest.wait_for_log(r"^ProbeApp: files (\w+)$")
    return guest


def finish(guest):
    guest.type("q")
    guest.wait_for_log(r"^ProbeBoot: the loader returned Success$")


def mtools(tool, disk, *arguments):
    return subprocess.run([tool, "-i", str(disk), *arguments], stdout=subprocess.PIPE,
                          check=True).stdout


@pytest.mark.parametrize("build, machine", BUILDS)
def test_an_application_from_a_gpt_disk_draws_and_reads_keys(boot, tmp_path, build, machine):
    guest = start(boot, build, machine, gpt_disk(tmp_path / "disk.img"))
    guest.wait_for_console(r"Press keys; q ends")
    lines = guest.screen.splitlines()
    assert lines[2].startswith(" " * 10 + "Corvat device probe")
    assert lines[4] == "┌──┐ an escape ?[2J stays text"

    # Each key as ReadKeyStrokeEx gives it: scan code, character, shift state.
    keys = [("a", "0 61 80000000"), ("\x03", "0 63 80000008"), (Key.UP, "1 0 80000000"),
            (Key.DELETE, "8 0 80000000"), ("é", "0 E9 80000000"), (Key.ESCAPE, "17 0 80000000")]
    for typed, logged in keys:
        guest.type(typed)
        guest.wait_for_log(rf"^ProbeApp: key {logged}$")
    finish(guest)


@pytest.mark.parametrize("bits, megabytes", [(12, 2), (16, 16), (32, 40)])
def test_files_change_as_fsck_and_mtools_expect(boot, tmp_path, bits, megabytes):
    disk = make_disk(tmp_path / "disk.img", {LOADER: image("ProbeApp")}, megabytes=megabytes,
                     fat32=bits == 32)
    boot_sector = disk.read_bytes()[:512]
    assert f"FAT{bits}".encode() in (boot_sector[82:90] if bits == 32 else boot_sector[54:62])
    guest = start(boot, "smm", "q35", disk)
    assert "ProbeApp: files Success" in guest.log
    finish(guest)
    guest.stop()

    subprocess.run(["/usr/sbin/fsck.fat", "-n", str(disk)], check=True, stdout=subprocess.PIPE)
    pattern = bytes(index % 251 for index in range(100_000))
    assert mtools("mtype", disk, "::/Renamed file.bin") == pattern[:70_001]
    assert mtools("mtype", disk, "::/Kept.txt") == b"kept\r\n"
    listing = mtools("mdir", disk, "-b", "::/").decode()
    assert "A long directory name" in listing
    assert "Doomed" not in listing and "Empty directory" not in listing
    assert mtools("mdir", disk, "-b", "::/A long directory name").strip() == b""


def smbios_dump(entry, table):
    """What dmidecode --from-dump reads: the entry point with the table 32 bytes on."""
    entry = bytearray(entry)
    if entry.startswith(b"_SM3_"):
        struct.pack_into("<Q", entry, 0x10, 32)
        entry[5] = 0
        entry[5] = -sum(entry) & 0xFF
    else:
        struct.pack_into("<I", entry, 0x18, 32)
        entry[0x15] = 0
        entry[0x15] = -sum(entry[0x10:]) & 0xFF
        entry[4] = 0
        entry[4] = -sum(entry) & 0xFF
    return bytes(entry).ljust(32, b"\0") + table


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "pc")])
def test_pci_and_tables_agree_with_qemu_and_its_tools(boot, tmp_path, build, machine):
    disk = make_disk(tmp_path / "disk.img", {LOADER: image("ProbeApp")}, megabytes=16)
    guest = start(boot, build, machine, disk, extra=["-device", "VGA,romfile="])
    guest.wait_for_log(r"^ProbeApp: tables Success$")
    assert "ProbeBoot: graphics 800x600 of 8 modes" in guest.log

    # Every BAR that the firmware gave is the one that QEMU decodes.
    ours = {(int(device, 16), int(function, 16), int(bar), int(base, 16), int(size, 16))
            for device, function, bar, base, size in re.findall(
                r"^ProbeBoot: PCI 00:(\w+)\.(\w) BAR(\d) \w+ 0x(\w+) 0x(\w+)$", guest.log, re.M)}
    theirs = set()
    for block in guest.monitor("info pci").split("Bus  0, ")[1:]:
        device, function = map(int, re.match(r"device +(\d+), function (\d+)", block).groups())
        for bar, base, end in re.findall(r"BAR(\d): .* at 0x(\w+) \[0x(\w+)\]", block):
            theirs.add((device, function, int(bar), int(base, 16), int(end, 16) - int(base, 16) + 1))
    assert ours and ours == theirs
    finish(guest)
    guest.stop()

    tables = tmp_path / "acpi"
    tables.mkdir()
    mtools("mcopy", disk, "-s", "::/ACPI/", str(tables))
    names = sorted(path.name for path in tables.rglob("*.bin"))
    assert any(name.endswith("FACP.bin") for name in names)
    assert any(name.endswith("DSDT.bin") for name in names)
    for path in tables.rglob("*.bin"):
        data = path.read_bytes()
        if not path.name.endswith("FACS.bin"):
            assert sum(data) & 0xFF == 0, path.name
            subprocess.run(["iasl", "-d", str(path)], cwd=path.parent, check=True,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    dump = tmp_path / "smbios.dump"
    dump.write_bytes(smbios_dump(mtools("mtype", disk, "::/smbios-entry.bin"),
                                 mtools("mtype", disk, "::/smbios-table.bin")))
    decoded = subprocess.run(["/usr/sbin/dmidecode", "--from-dump", str(dump)], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    assert "Manufacturer: QEMU" in decoded
    assert "End Of Table" in decoded
    # QEMU gave no firmware information, and the firmware's own is whole.
    firmware = decoded[decoded.index("BIOS Information"):]
    for line in ("Vendor: Corvat", "Version: 1.0", "Release Date: 12/29/2026", "ROM Size: 2 MB",
                 "UEFI is supported", "System is a virtual machine", "BIOS Revision: 1.0"):
        assert f"\t{line}\n" in firmware, line
