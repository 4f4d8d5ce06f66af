"""RAM disks in QEMU: a test boot manager makes a RAM disk of a FAT image from the boot disk, reads
a file from it, and saves the ACPI tables that describe it to the operating system, which iasl
then judges."""

import re
import subprocess

import pytest

from harness.disk import make_disk, read_from_disk, virtio_disk

SPA_RANGE_LENGTH = 56
NVDIMM = dict(machine="q35,nvdimm=on", memory="512,slots=2,maxmem=1G",
              extra=["-object", "memory-backend-ram,id=nvmem,size=16M",
                     "-device", "nvdimm,memdev=nvmem,id=nv0"])


def disassemble(tmp_path, disk, name):
    table = read_from_disk(disk, f"{name}.bin")
    assert sum(table) & 0xFF == 0, name
    path = tmp_path / f"{name}.bin"
    path.write_bytes(table)
    subprocess.run(["iasl", "-d", str(path)], cwd=tmp_path, check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return table, (tmp_path / f"{name}.dsl").read_text()


def start(boot, tmp_path, **options):
    inner = make_disk(tmp_path / "inner.img", {"hello.txt": b"from memory"}, megabytes=2)
    disk = make_disk(tmp_path / "disk.img", {"ramdisk.img": inner.read_bytes()}, megabytes=16)
    extra = [*virtio_disk(disk), *options.pop("extra", [])]
    guest = boot("ramdisk-plain", smm=False, extra=extra, **options)
    guest.wait_for_log(r"^RamDiskProbe: done$")
    assert "RamDiskProbe: register Success" in guest.log
    assert "RamDiskProbe: 2 file systems" in guest.log
    assert "RamDiskProbe: hello.txt says from memory" in guest.log
    assert "RamDiskProbe: NFIT Success" in guest.log
    guest.stop()
    return guest, disk


def test_a_reserved_ram_disk_holds_a_file_system_and_is_in_a_new_nfit(boot, tmp_path):
    guest, disk = start(boot, tmp_path)
    assert "RamDiskPublishNfit: No NFIT is in the ACPI Table, will create one." in guest.log
    assert "RamDiskProbe: SSDT Success" in guest.log

    table, nfit = disassemble(tmp_path, disk, "NFIT")
    assert len(table) == 0x60
    assert "Table Length : 00000060" in nfit
    assert '"DRAVO "' in nfit
    assert "77AB535A-45FC-624B-5560-F7B281D1F96E" in nfit.upper()
    assert "ACPI0012" in disassemble(tmp_path, disk, "SSDT")[1]


def test_a_ram_disk_joins_the_nfit_of_an_nvdimm(boot, tmp_path):
    guest, disk = start(boot, tmp_path, **NVDIMM)
    assert "RamDiskPublishNfit: A NFIT is already exist in the ACPI Table." in guest.log
    assert "RamDiskProbe: SSDT" not in guest.log

    table, nfit = disassemble(tmp_path, disk, "NFIT")
    # QEMU's own structures stay as they were, and the RAM disk's range follows them.
    ranges = re.findall(r"^\[(\w+)h .*Subtable Type : 0000", nfit, re.M)
    assert len(ranges) == 2 and int(ranges[-1], 16) == len(table) - SPA_RANGE_LENGTH
    assert nfit.upper().rstrip().count("77AB535A-45FC-624B-5560-F7B281D1F96E") == 1
    assert f"Table Length : {len(table):08X}" in nfit
