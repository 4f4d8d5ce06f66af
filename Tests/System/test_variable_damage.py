"""A variable flash that a boot populated, then one record damaged on it: the damage costs that
record and no more, on both builds, at the next boot and after a reclaim. A name without its
terminator, a record header that leads nowhere and a first block of zeros each leave the 28
variables that lie behind them in the shell's listing, and Linux still reads the boot order."""

import re
import struct
import uuid

import pytest
from harness import virtio_disk
from harness.linux import EFIBOOTMGR_INIT, linux_disk, linux_images
from harness.variables import write_variable

VENDOR = uuid.UUID("6C1F0A11-0000-4000-8000-0000000000F5")
NAMES = [f"HFV{index:02}" for index in range(28)]
GLOBAL = uuid.UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")
_RECORD = struct.Struct("<HBxI28xII16s")
_ADDED, _RUNTIME = 0x3F, 0x4
# Each variable's own line of dmpstore's listing.
_LISTED = re.compile(r"'" + str(VENDOR).upper() + r":(HFV\d\d)'", re.I)


def records(flash):
    """(offset, state, attributes, name, name size) of each record the store's chain holds."""
    (store,) = struct.unpack_from("<H", flash, 48)
    (size,) = struct.unpack_from("<I", flash, store + 16)
    offset = store + 28
    while offset + _RECORD.size <= store + size:
        start_id, state, attributes, name_size, data_size, _ = _RECORD.unpack_from(flash, offset)
        if start_id != 0x55AA:
            return
        name = flash[offset + _RECORD.size:offset + _RECORD.size + name_size - 2]
        yield offset, state, attributes, name.decode("utf-16-le", "replace"), name_size
        offset = (offset + _RECORD.size + name_size + data_size + 3) & ~3


def populated(guest, tmp_path, pad=0, fill=False):
    """The flash that the guest's boot left, then `pad` bytes of a variable and the 28 behind the
    firmware's own records, laid as a firmware lays them. With `fill`, dead records follow up to
    where the store is short of space, so that the next ready-to-boot reclaims it."""
    guest.stop()
    path = tmp_path / "populated.bin"
    path.write_bytes(guest.variables.read_bytes())
    if pad:
        write_variable(path, "HFVPad", VENDOR, bytes(pad))
    for name in NAMES:
        write_variable(path, name, VENDOR, name.encode())
    flash = path.read_bytes()
    (store,) = struct.unpack_from("<H", flash, 48)
    while fill and list(records(flash))[-1][0] - store < 0xB800:
        write_variable(path, "HFVFill", VENDOR, bytes(0x700))
        write_variable(path, "HFVFill", VENDOR, None)
        flash = path.read_bytes()
    return bytearray(flash)


def shell_flash(boot, build, tmp_path, **options):
    guest = boot(build)
    guest.wait_for_console(r"Shell> ")
    return populated(guest, tmp_path, **options)


def listed(guest):
    """The 28's names that the shell lists, by enumeration, at its prompt."""
    guest.wait_for_console(r"Shell> ")
    start = len(guest.console)
    guest.type(f"dmpstore -guid {VENDOR}\r")
    guest.wait_for_console(r"Shell> ")
    shown = re.sub(r"\x1b\[[0-9;]*m", "", guest.console[start:])
    return set(_LISTED.findall(shown)) & set(NAMES)


def start(boot, build, tmp_path, flash, **options):
    path = tmp_path / "damaged.bin"
    path.write_bytes(flash)
    return boot(build, variables=path, **options)


def damage_name(flash, target):
    """The high byte of the terminator of the target record's name: it ends in U+8000."""
    offset, _, _, _, name_size = target
    flash[offset + 60 + name_size - 1] = 0x80


# The boot that finds the damage reclaims the store before it reaches the shell.
@pytest.mark.parametrize("build", ["smm", "plain"])
def test_a_name_without_its_terminator_costs_only_its_record(boot, tmp_path, build):
    flash = shell_flash(boot, build, tmp_path, fill=True)
    target = next(record for record in records(flash)
                  if record[1] == _ADDED and record[3] not in NAMES and record[4] >= 4)
    damage_name(flash, target)
    guest = start(boot, build, tmp_path, flash)
    guest.wait_for_log(rf"^Variable store: the record at offset 0x{target[0] - 0x48:X} has a "
                       r"damaged name; it is passed over")
    guest.wait_for_log(rf"^Variable store: the reclaim leaves out the record at offset "
                       rf"0x{target[0] - 0x48:X}, whose name is damaged\.$")
    assert listed(guest) == set(NAMES)
    guest.restart()
    assert listed(guest) == set(NAMES)
    assert "damaged" not in guest.log


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "pc")])
def test_linux_reads_the_boot_order_past_a_damaged_runtime_name(boot, grub, tmp_path, build,
                                                               machine):
    disk = linux_disk(tmp_path / "linux.img", grub,
                      linux_images(EFIBOOTMGR_INIT, ("efibootmgr",)))
    guest = boot(build, machine=machine, extra=virtio_disk(disk))
    guest.wait_for_console(r"corvat: efibootmgr end")
    guest.wait_for_power_off()
    flash = populated(guest, tmp_path)
    chain = list(records(flash))
    order = next(index for index, record in enumerate(chain)
                 if record[3] == "BootOrder" and record[1] == _ADDED)
    # Not a boot option: the boot must still reach Linux.
    target = next(record for record in chain[:order]
                  if record[1] == _ADDED and record[2] & _RUNTIME and record[4] >= 4
                  and not record[3].startswith("Boot"))
    damage_name(flash, target)

    guest = start(boot, build, tmp_path, flash, machine=machine, extra=virtio_disk(disk))
    guest.wait_for_console(r"corvat: efibootmgr end")
    text = guest.console[guest.console.rindex("corvat: efibootmgr begin"):]
    assert re.search(r"BootOrder: \w{4}", text), text
    assert re.search(r"Boot\w{4}\*? ", text), text
    assert "get_next_variable: status" not in guest.console


# A header whose data size runs past the store: the walk goes on behind its record.
@pytest.mark.parametrize("build", ["smm", "plain"])
def test_a_damaged_record_header_costs_only_its_record(boot, tmp_path, build):
    flash = shell_flash(boot, build, tmp_path, fill=True)
    chain = list(records(flash))
    first = next(index for index, record in enumerate(chain) if record[3] == NAMES[0])
    target = chain[first - 1]
    struct.pack_into("<I", flash, target[0] + 40, 0x7FFFFFF0)
    guest = start(boot, build, tmp_path, flash)
    guest.wait_for_log(rf"^Variable store: a damaged record at offset 0x{target[0] - 0x48:X}; the "
                       r"walk goes on at offset 0x[0-9A-F]+, and the 0x[0-9A-F]+ bytes in between "
                       r"cannot be read\.$")
    guest.wait_for_log(r"^Variable store: the reclaim leaves out the 0x[0-9A-F]+ bytes at offset "
                       r"0x[0-9A-F]+ that cannot be read\.$")
    assert len(listed(guest)) >= 27
    guest.restart()
    assert len(listed(guest)) >= 27
    assert "damaged" not in guest.log


# The volume header, the store header and the first records are zeros; the 28 lie behind them.
@pytest.mark.parametrize("build", ["smm", "plain"])
def test_a_zeroed_first_block_keeps_the_records_behind_it(boot, tmp_path, build):
    flash = shell_flash(boot, build, tmp_path, pad=0x1000)
    assert next(record for record in records(flash) if record[3] == NAMES[0])[0] > 0x1000
    flash[:0x1000] = bytes(0x1000)
    guest = start(boot, build, tmp_path, flash)
    guest.wait_for_log(r"^Variable FV header is not valid\. It will be reinitialized\.$")
    guest.wait_for_log(r"^Variable flash reinitialized: .* the \d+ variable records that could "
                       r"still be read are written back; \d+ bytes that were written there are "
                       r"lost\.$")
    assert listed(guest) == set(NAMES)
    guest.restart()
    assert listed(guest) == set(NAMES)
    assert "reinitialized" not in guest.log
