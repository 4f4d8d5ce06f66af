"""A variable flash whose store a fault-tolerant write left half-way: PEI reads it from the spare."""

import re
import struct
import uuid

import pytest
from harness import firmware_directory

STORE_REGION, WORK_SPACE, SPARE = 0xE000, 0xF000, 0x10000
AUTHENTICATED_STORE = uuid.UUID("AAF32C78-947B-439A-A180-2E144EC37792").bytes_le
MEMORY_TYPE_INFORMATION = uuid.UUID("4C19049F-4137-4DD3-9C10-8B97A83FFDFA")
CALLER = uuid.UUID("6C1F0A11-0000-4000-8000-0000000000D1")
# Type and pages, ended by the type after the last.
# Each count is above the platform's default, so that it must reach the HOB.
ENTRIES = [(10, 0x90), (9, 0x40), (0, 0x180), (5, 0x120), (6, 0x140), (15, 0)]


def variable_record(name, vendor, data):
    name = (name + "\0").encode("utf-16-le")
    header = struct.pack("<HBxIQ16xIII16s", 0x55AA, 0x3F, 3, 0, 0, len(name), len(data),
                         vendor.bytes_le)
    record = header + name + data
    return record + b"\xff" * (-len(record) % 4)


def interrupted_flash(formatted):
    """The store staged in the spare area and erased in place, the journal naming it."""
    flash = bytearray(formatted)
    (store,) = struct.unpack_from("<H", flash, 48)
    assert flash[store:store + 16] == AUTHENTICATED_STORE
    data = b"".join(struct.pack("<II", *entry) for entry in ENTRIES)
    record = variable_record("MemoryTypeInformation", MEMORY_TYPE_INFORMATION, data)
    first = store + 28
    staged = flash[:STORE_REGION]
    staged[first:first + len(record)] = record
    flash[SPARE:SPARE + STORE_REGION] = staged
    flash[:STORE_REGION] = b"\xff" * STORE_REGION

    # One write of one record: staged in the spare area, its target not yet rewritten.
    header = struct.pack("<B3x16s4xQQ", 0xFC, CALLER.bytes_le, 1, 0)
    write = struct.pack("<B7xQQQq", 0xFD, 0, 0, 0x10000, -0x10000)
    queue = WORK_SPACE + 32
    assert flash[queue:queue + 80] == b"\xff" * 80
    flash[queue:queue + 80] = header + write
    return bytes(flash)


@pytest.fixture(scope="module")
def guest(shared_boot, tmp_path_factory):
    formatted = (firmware_directory("nv-recovery") / "vars.bin").read_bytes()
    path = tmp_path_factory.mktemp("flash") / "vars.bin"
    path.write_bytes(interrupted_flash(formatted))
    guest = shared_boot("nv-recovery", smm=True, variables=path)
    guest.wait_for_log(r"VariableProbe: done\n")
    guest.stop()
    guest.written = path.read_bytes()
    return guest


def test_the_last_write_is_reported(guest):
    assert ("SafeWritePei last write data: TargetAddress - 0xFFE00000 SpareAddress - 0xFFE10000 "
            "Length - 0x10000\n") in guest.log
    assert "NvReadPei: NV storage is backed up in spare block: 0xFFE10000\n" in guest.log


def test_variables_come_from_the_spare_area(guest):
    assert f"VariableProbe: MemoryTypeInformation Success, {8 * len(ENTRIES)} bytes\n" in guest.log
    shown = re.findall(r"VariableProbe: type (\d+) pages 0x(\w+)\n", guest.log)
    assert [(int(kind), int(pages, 16)) for kind, pages in shown] == ENTRIES
    in_hob = re.findall(r"VariableProbe: HOB type (\d+) pages 0x(\w+)\n", guest.log)
    assert [(int(kind), int(pages, 16)) for kind, pages in in_hob] == ENTRIES
    listed = re.findall(r"VariableProbe: listed (\S+) (\w+)\n", guest.log)
    assert listed == [(str(MEMORY_TYPE_INFORMATION).upper(), "MemoryTypeInformation")]
    assert "VariableProbe: end (Not Found)\n" in guest.log


def test_pei_leaves_the_flash_as_it_was(guest):
    assert guest.variables.read_bytes() == guest.written
