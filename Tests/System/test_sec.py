"""SEC, seen from a probe that stands in the PEI foundation's place."""

import re
import struct

import pytest
from harness import firmware_directory
from harness.codeflash import ZSTD, packed_volumes

PEI_VOLUME, DXE_VOLUME, DXE_VOLUME_END = 0x820000, 0x900000, 0x1500000


def registers_at_halt(guest):
    def halted():
        registers = guest.monitor("info registers")
        return registers if "HLT=1" in registers else None

    return guest.wait_until(halted, "the processor halts")


@pytest.mark.parametrize("machine", ["q35", "pc"])
def test_hand_off(boot, machine):
    guest = boot("sec-probe", machine=machine)
    guest.wait_for_log("SecProbe: through a relocated pointer\nSecProbe: fresh data")
    registers = registers_at_halt(guest)

    def value(name):
        return int(re.search(rf"{name} ?= *(\w+)", registers)[1], 16)

    assert (value("CS"), value("SS"), value("CR3"), value("GDT")) == (0x38, 0x18, 0x800000, 0x807000)
    assert value("RDX") == 0
    assert struct.unpack("<H6x8Q", guest.read_memory(value("RCX"), 72)) == (
        72, PEI_VOLUME, 0xE0000, 0x810000, 0x10000, 0x810000, 0x6000, 0x816000, 0xA000)
    assert value("RSP") < value("IDT") - 8 and value("IDT") + 32 * 16 <= PEI_VOLUME
    assert guest.read_memory(0x816000, 4) == struct.pack("<I", 0x5AA55AA5)
    assert guest.read_memory(DXE_VOLUME - 16, 16) == b"\xff" * 16
    assert guest.read_memory(DXE_VOLUME + 40, 4) == b"_FVH"
    # The decoder works in the PEI volume's place: each fresh 2 MiB that a boot touches costs the
    # host a zeroing, so nothing above the DXE volume is written.
    assert not any(guest.read_memory(DXE_VOLUME_END, 0x210000))


def test_a_wake_renews_the_pei_volume_and_spares_the_sleeping_system(boot):
    guest = boot("sec-probe", extra=["-S"])
    # RAM starts as zeros, so whatever SEC writes shows.
    guest.monitor("o /b 0x70 0x0f")
    guest.monitor("o /b 0x71 0xfe")
    guest.qmp("cont")
    guest.wait_for_log("SecProbe: fresh data")
    # The decoder's context goes into the PEI volume's place, which the sleeping system leaves to
    # SEC.
    for start, end in [(0, 0xA0000), (0x806000, 0x807000), (0x808000, 0x810000),
                       (DXE_VOLUME, DXE_VOLUME_END + 0x210000)]:
        assert not any(guest.read_memory(start, end - start).strip(b"\0")), hex(start)

    guest.qmp("system_reset")
    assert guest.wait_for_log(r"SecProbe: (\w+) data")[1] == "fresh"


def flip_middle(code, volume):
    code[(volume.stream + volume.end) // 2] ^= 0x55


def rename_decoder(code, volume):
    code[volume.offset + 4] ^= 1


def grow_header(code, volume):
    struct.pack_into("<I", code, volume.offset + 24, volume.used_size + 1)


def claim_the_scratch(code, volume):
    # A PEI volume may not reach into the decoder's scratch at the end of its place.
    struct.pack_into("<I", code, volume.offset + 24, 0xE0000 - 0x20000 + 8)


def cut_section(code, volume):
    code[volume.offset:volume.offset + 3] = (volume.end - volume.offset - 8).to_bytes(3, "little")


@pytest.mark.parametrize("index, spoil, complaint", [
    (0, flip_middle, "SEC: the PEI volume does not expand"),
    (0, claim_the_scratch, "SEC: the PEI volume does not expand: it is larger than its place"),
    (1, flip_middle, "SEC: the DXE volume does not expand: its stream is damaged"),
    (1, rename_decoder, "SEC: the DXE volume does not expand: no decoder knows its GUID"),
    (1, grow_header, "SEC: the DXE volume does not expand: it decodes to another size than its "
                     "header says"),
    (1, cut_section, "SEC: the DXE volume does not expand: its stream is cut short"),
], ids=["pei-damaged", "pei-into-the-scratch", "dxe-damaged", "dxe-unknown-decoder", "dxe-wrong-size", "dxe-cut-short"])
def test_a_spoiled_volume_stops_the_machine(boot, tmp_path, index, spoil, complaint):
    code = bytearray((firmware_directory("sec-probe") / "code.bin").read_bytes())
    volumes = packed_volumes(code)
    assert [volume.decoder for volume in volumes] == [ZSTD, ZSTD]
    spoil(code, volumes[index])
    (tmp_path / "code.bin").write_bytes(code)
    guest = boot("sec-probe", code=tmp_path / "code.bin")
    guest.wait_for_log(complaint)
    registers_at_halt(guest)
    assert "SecProbe" not in guest.log
