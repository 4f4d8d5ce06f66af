"""The PEI foundation on a bare platform: dispatch, the move to permanent memory, inner volumes."""

import re
import struct
import subprocess
import uuid

import pytest
from harness.paths import image

PEI_VOLUME = range(0x820000, 0x900000)
MEMORY = range(0x1AFBE000, 0x1AFBE000 + 0x4042000)
EXTRA_VOLUME = 0x2000000
FFS2 = uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3").bytes_le
STACK_HOB = uuid.UUID("4ED4BF27-4092-42E9-807D-527B1D00C9BD").bytes_le


def padded(data, alignment):
    return data + b"\xff" * (-len(data) % alignment)


def file_with_section(number, file_type, section_type, data):
    section = struct.pack("<I", section_type << 24 | 4 + len(data)) + data
    header = bytearray(struct.pack("<16s2xBxI", bytes([number] * 16), file_type, 24 + len(section)))
    header[16], header[17], header[23] = -sum(header) % 256, 0xAA, 0xF8
    return padded(bytes(header) + section, 8)


def volume(*files):
    size = 72 + sum(map(len, files))
    header = struct.pack("<16x16sQ4sIH5xBII8x", FFS2, size, b"_FVH", 0x40C00, 72, 2, 1, size)
    return header + b"".join(files)


def terse(pe):
    (nt,) = struct.unpack_from("<I", pe, 0x3C)
    machine, sections, optional_size = struct.unpack_from("<HH12xH", pe, nt + 4)
    optional = pe[nt + 24:nt + 24 + optional_size]
    stripped = nt + 24 + optional_size
    entry_and_bases, relocations_and_debug = optional[16:32], optional[152:168]
    header = struct.pack("<2sHBBH", b"VZ", machine, sections, optional[68], stripped)
    return header + entry_and_bases + relocations_and_debug + pe[stripped:]


@pytest.fixture(scope="module", params=["pei-foundation", "pei-foundation-mover"])
def guest(request, shared_boot, tmp_path_factory):
    pe = image("LinkInner").read_bytes()
    inner = volume(file_with_section(1, 0x06, 0x12, terse(pe)), file_with_section(2, 0x06, 0x10, pe))
    extra = tmp_path_factory.mktemp("volume") / "extra.bin"
    extra.write_bytes(volume(file_with_section(3, 0x0B, 0x17, inner)))

    guest = shared_boot(request.param,
                        extra=["-device", f"loader,file={extra},addr={EXTRA_VOLUME},force-raw=on"])
    guest.hob_list = int(guest.wait_for_log(r"DXE IPL Entry\n(?:.*\n)*HOB list at (\w+)")[1], 16)
    assert ("RamMover copies" in guest.log) == request.param.endswith("mover")
    return guest


def hobs(guest):
    memory = guest.read_memory(guest.hob_list, 0x10000)
    offset = 0
    while True:
        kind, length = struct.unpack_from("<HH", memory, offset)
        yield kind, guest.hob_list + offset, memory[offset + 8:offset + length]
        if kind == 0xFFFF:
            return
        offset += length


def test_modules_run_in_place_until_there_is_memory(guest):
    for line in ["The 0th FV start address is 0x00000820000, size is 0x000E0000, handle is 0x820000",
                 "PeiInstallPeiMemory MemoryBegin 0x1AFBE000, MemoryLength 0x4042000",
                 "Old Stack size 40960, New stack size 131072",
                 "Stack Hob: BaseAddress=0x1AFBE000 Length=0x20000"]:
        assert line + "\n" in guest.log

    loads = r"Loading PEIM at 0x(\w{11}) EntryPoint=0x\w{11} (\w+)\.efi\n"
    before, after = (re.findall(loads, part) for part in guest.log.split("Stack Hob"))
    assert before[-1][1] == "BarePlatform"
    assert [name for _, name in after] == [
        "PeiFoundation", "BarePlatform", "LinkA", "LinkInner", "LinkInner", "LinkB", "LinkC"]
    assert all(int(address, 16) in PEI_VOLUME for address, _ in before)
    assert all(int(address, 16) in MEMORY for address, _ in after)


def test_dependencies_decide_the_order(guest):
    assert re.findall(r"Link(A|B|C|Never) runs", guest.log) == ["A", "B", "C"]


def test_nothing_is_left_in_temporary_ram(guest):
    registers = guest.monitor("info registers")
    for name in ["RSP", "IDT"]:
        assert int(re.search(rf"{name}= *(\w+)", registers)[1], 16) in MEMORY

    markers = re.findall(r"Marker (\w+) at (\w+)", guest.log)
    assert [text for text, _ in markers] == ["stack", "pool", "page"]
    assert all(int(address, 16) in MEMORY for _, address in markers)

    (_, _, hand_off), *others, (_, end, _) = hobs(guest)
    version, _, top, bottom, _, free_bottom, end_of_list = struct.unpack("<IIQQQQQ", hand_off)
    assert (version, bottom, top, end_of_list, free_bottom) == (9, MEMORY.start, MEMORY.stop, end, end + 8)
    allocations = [struct.unpack_from("<16sQQI", body) for kind, _, body in others if kind == 2]
    assert (STACK_HOB, MEMORY.start, 0x20000, 4) in allocations
    assert all(base in MEMORY for _, base, _, _ in allocations)


def test_both_image_formats_run_from_an_inner_volume(guest):
    headers = subprocess.run(["objdump", "-p", image("LinkInner")], check=True, capture_output=True)
    assert b"PE32+" in headers.stdout
    assert guest.log.count("LinkInner runs\n") == 2
    assert [kind for kind, _, _ in hobs(guest) if kind in (5, 9, 12)] == [5, 9, 12]
