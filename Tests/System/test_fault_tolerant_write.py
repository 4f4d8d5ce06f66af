"""The fault-tolerant write journal in MM: begun afresh on a flash whose working block is erased,
and a rewrite of the variable store that the power cut short, finished at the next start, in both
builds."""

import struct
import uuid
import zlib

import pytest
from harness import firmware_directory

STORE_REGION, WORK_SPACE, SPARE = 0xE000, 0xF000, 0x10000
SPARE_SIZE = 0x10000
WORKING_BLOCK_HEADER = bytes.fromhex(
    "2B29589E687C7D49A0CE6500FD9F1B95" "2CAF2C64" "FE" "FFFFFF" "E00F000000000000")
CALLER = uuid.UUID("6C1F0A11-0000-4000-8000-0000000000D2")
VENDOR = uuid.UUID("6C1F0A11-0000-4000-8000-0000000000D3")
MM_DRIVERS_STARTED = r"^MmIpl: starting the MM drivers: Success$"


def formatted():
    return bytearray((firmware_directory("smm") / "vars.bin").read_bytes())


def boot_with(boot, tmp_path, flash, build="smm"):
    path = tmp_path / "vars.bin"
    path.write_bytes(flash)
    return boot(build, memory=256, variables=path)


def written(guest):
    guest.wait_for_log(MM_DRIVERS_STARTED)
    guest.stop()
    return guest.variables.read_bytes()


def test_an_erased_working_block_starts_an_empty_journal(boot, tmp_path):
    flash = formatted()
    flash[WORK_SPACE:SPARE] = b"\xff" * (SPARE - WORK_SPACE)
    guest = boot_with(boot, tmp_path, flash)
    guest.wait_for_log(r"^Ftw: Both working and spare blocks are invalid, init workspace$")
    after = written(guest)

    header = after[WORK_SPACE:WORK_SPACE + 32]
    assert header == WORKING_BLOCK_HEADER
    # The CRC covers the header with its own field and the state byte erased.
    erased = header[:16] + b"\xff" * 5 + header[21:]
    assert zlib.crc32(erased) == struct.unpack_from("<I", header, 16)[0] == 0x642CAF2C
    assert after[WORK_SPACE + 32:SPARE] == b"\xff" * (SPARE - WORK_SPACE - 32)


def assert_store_begins_with(after, staged):
    """The store region holds the staged store. The boot goes on while the guest is stopped and
    may append records behind it (the variable error flag at the end of DXE, for one), so only
    the staged bytes up to the erased rest are compared."""
    used = len(staged.rstrip(b"\xff"))
    assert after[:used] == staged[:used]


def variable_record(name, data):
    name = (name + "\0").encode("utf-16-le")
    header = struct.pack("<HBxIQ16xIII16s", 0x55AA, 0x3F, 3, 0, 0, len(name), len(data),
                         VENDOR.bytes_le)
    record = header + name + data
    return record + b"\xff" * (-len(record) % 4)


def interrupted_reclaim(erase_store):
    """A rewrite of the whole store, staged in the spare area; the target erased or still old."""
    flash = formatted()
    (store,) = struct.unpack_from("<H", flash, 48)
    staged = flash[:STORE_REGION]
    record = variable_record("CorvatStaged", b"the new store")
    staged[store + 28:store + 28 + len(record)] = record
    flash[SPARE:SPARE + STORE_REGION] = staged
    if erase_store:
        flash[:STORE_REGION] = b"\xff" * STORE_REGION
    # One series of one write; its data reached the spare area (0xFD), not yet its target.
    header = b"\xfc" + b"\xff" * 3 + CALLER.bytes_le + b"\xff" * 4 + struct.pack("<QQ", 1, 0)
    write = b"\xfd" + b"\xff" * 7 + struct.pack("<QQQq", 0, 0, STORE_REGION, -SPARE)
    queue = WORK_SPACE + 32
    assert flash[WORK_SPACE:WORK_SPACE + 32] == WORKING_BLOCK_HEADER
    assert flash[queue:queue + 80] == b"\xff" * 80
    flash[queue:queue + 80] = header + write
    return flash, bytes(staged)


@pytest.mark.parametrize("erase_store", [False, True], ids=["old-store", "erased-store"])
def test_an_interrupted_reclaim_is_finished_at_the_next_start(boot, tmp_path, erase_store):
    flash, staged = interrupted_reclaim(erase_store)
    guest = boot_with(boot, tmp_path, flash)
    guest.wait_for_log(r"^Ftw: Restart last write - Success$")
    after = written(guest)

    assert "Variable FV header is not valid" not in guest.log
    assert_store_begins_with(after, staged)
    assert after[WORK_SPACE + 32] == 0xF8
    assert after[WORK_SPACE + 72] == 0xF9
    assert after[SPARE:SPARE + SPARE_SIZE] == b"\xff" * SPARE_SIZE


@pytest.mark.parametrize("build", ["smm", "plain"])
def test_a_reclaim_cut_short_is_finished_at_the_next_start(boot, tmp_path, build):
    writer = boot(f"{build}-ftw", memory=256)
    writer.wait_for_log(r"^FtwProbe: rewriting the store, the new record at 0x64$")
    record_state = WORK_SPACE + 72
    writer.wait_until(lambda: writer.variables.read_bytes()[record_state] == 0xFD,
                      "the staged record")
    writer.stop()
    cut = writer.variables.read_bytes()
    staged = cut[SPARE:SPARE + STORE_REGION]
    assert "CorvatReclaimed".encode("utf-16-le") in staged

    guest = boot_with(boot, tmp_path, cut, build)
    guest.wait_for_log(r"^Ftw: Restart last write - Success$")
    after = written(guest)
    assert_store_begins_with(after, staged)
    assert after[WORK_SPACE + 32] == 0xF8
    assert after[record_state] == 0xF9
    assert after[SPARE:SPARE + SPARE_SIZE] == b"\xff" * SPARE_SIZE
