"""Reads a variable flash file. It shares no code with the firmware, so it can judge it."""

import shutil
import struct
from collections import namedtuple
from pathlib import Path
from uuid import UUID

from .paths import firmware_directory

Variable = namedtuple("Variable", "attributes data")

_AUTHENTICATED_STORE = UUID("AAF32C78-947B-439A-A180-2E144EC37792")
_STORE = struct.Struct("<16sIBB6x")
_RECORD = struct.Struct("<HBxI28xII16s")
_START_ID, _ADDED, _BEING_REPLACED = 0x55AA, 0x3F, 0x3E


def read_records(path):
    """Every record in the store, whether in force or not, as (state, name, vendor UUID, Variable)."""
    flash = Path(path).read_bytes()
    (store,) = struct.unpack_from("<H", flash, 48)
    signature, size, formatted, healthy = _STORE.unpack_from(flash, store)
    assert (UUID(bytes_le=signature), formatted, healthy) == (_AUTHENTICATED_STORE, 0x5A, 0xFE)

    offset = store + _STORE.size
    while offset + _RECORD.size <= store + size:
        start_id, state, attributes, name_size, data_size, vendor = _RECORD.unpack_from(flash, offset)
        if start_id != _START_ID:
            return
        name = offset + _RECORD.size
        data = name + name_size
        yield (state, flash[name : data - 2].decode("utf-16-le", "replace"), UUID(bytes_le=vendor),
               Variable(attributes, flash[data : data + data_size]))
        offset = (data + data_size + 3) & ~3


def read_variables(path):
    """The variables in force, as {(name, vendor UUID): Variable}."""
    by_state = {_ADDED: {}, _BEING_REPLACED: {}}
    for state, name, vendor, variable in read_records(path):
        if state in by_state:
            by_state[state][(name, vendor)] = variable
    return by_state[_BEING_REPLACED] | by_state[_ADDED]


_RECORD_HEADER = struct.Struct("<HBxIQ16sIII16s")
_DELETED = 0x3C
_NON_VOLATILE_ACCESS = 0x7  # Non-volatile, boot and runtime access.


def write_variable(path, name, vendor, data, attributes=_NON_VOLATILE_ACCESS):
    """Writes a variable into a flash file as a firmware would, for a test to plant what the
    firmware's own checks would refuse: the record in force under that name is marked deleted and
    a new one is added after the last record. `data` None only deletes."""
    flash = bytearray(Path(path).read_bytes())
    (store,) = struct.unpack_from("<H", flash, 48)
    _, size, _, _ = _STORE.unpack_from(flash, store)
    offset = store + _STORE.size
    while offset + _RECORD.size <= store + size:
        start_id, state, _, name_size, data_size, record_vendor = _RECORD.unpack_from(flash, offset)
        if start_id != _START_ID:
            break
        record_name = flash[offset + _RECORD.size : offset + _RECORD.size + name_size - 2]
        if (state in (_ADDED, _BEING_REPLACED) and UUID(bytes_le=record_vendor) == vendor
                and record_name.decode("utf-16-le", "replace") == name):
            flash[offset + 2] = _DELETED
        offset = (offset + _RECORD.size + name_size + data_size + 3) & ~3
    if data is not None:
        encoded = (name + "\0").encode("utf-16-le")
        record = _RECORD_HEADER.pack(_START_ID, _ADDED, attributes, 0, bytes(16), 0,
                                     len(encoded), len(data), vendor.bytes_le) + encoded + data
        assert offset + len(record) <= store + size, "the store is full"
        flash[offset : offset + len(record)] = record
    Path(path).write_bytes(flash)


_GLOBAL = UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")
_BOOT_TO_FIRMWARE_UI = 0x1


def ask_for_the_front_page(path):
    """Plants the operating system's request for the firmware's set-up at the next start, which
    the boot manager honours before any boot option (and clears)."""
    write_variable(path, "OsIndications", _GLOBAL, struct.pack("<Q", _BOOT_TO_FIRMWARE_UI))


def front_page_variables(path, flash="smm"):
    """A copy of the build's variable file at `path` that asks for the front page."""
    shutil.copyfile(firmware_directory(flash) / "vars.bin", path)
    ask_for_the_front_page(path)
    return path
