"""Reads a variable flash file. It shares no code with the firmware, so it can judge it."""

import struct
from collections import namedtuple
from pathlib import Path
from uuid import UUID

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
