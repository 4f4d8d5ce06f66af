"""The packed volumes at the start of code.bin: GUID-defined sections, PEI's and then DXE's."""

import struct
import uuid

ZSTD = uuid.UUID("22F8F0CE-DDDE-4BBE-A9B7-BC80A6A92443")
SECTION_HEADER = 36  # The common header, the GUID-defined fields and the stream's header.


class PackedVolume:
    def __init__(self, code, offset):
        size = int.from_bytes(code[offset:offset + 3], "little")
        self.offset, self.end = offset, offset + size
        self.decoder = uuid.UUID(bytes_le=bytes(code[offset + 4:offset + 20]))
        self.used_size, = struct.unpack_from("<I", code, offset + 24)
        self.stream = offset + SECTION_HEADER


def packed_volumes(code):
    """The PEI and the DXE volume."""
    pei = PackedVolume(code, 0)
    return pei, PackedVolume(code, (pei.end + 3) & ~3)


def room_in_code(code):
    """The erased bytes between the packed volumes and SEC."""
    end = packed_volumes(code)[1].end
    return len(code[end:]) - len(code[end:].lstrip(b"\xff"))
