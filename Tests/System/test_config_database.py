"""The configuration database on QEMU: the HOB that PEI leaves, read back from guest memory by this
script's own walk, and the values that a DXE driver reads through the database's protocol."""

import re
import struct
import uuid

import pytest
from harness import virtio_disk
from harness.linux import linux_disk
from harness.variables import read_records, read_variables

GUID_HOB, END = 4, 0xFFFF
DATABASE_HOB = uuid.UUID("EA296D92-0B69-423C-8C28-33B4E0A91268").bytes_le
SIGNATURE = uuid.UUID("3C7D193C-682C-4C14-A68F-552DEA4F437E").bytes_le
HOST_BRIDGE_TOKEN, VARIABLE_STORE_TOKEN = 12, 2
DEFAULT_WINDOW = 32 << 30
GLOBAL_VARIABLE = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
ADDED = 0x3F
SMI_ENTRY_OFFSET = 0x8000  # From SMBASE to the entry, and from the entry to the save state's end.
TEST_READ_ONLY_VENDOR = "5D3A61C2-0E47-4B8F-9F1A-2C6B7E40D915"


def start(boot, build, machine="q35", extra=(), smp="2"):
    guest = boot(f"config-db-{build}", machine=machine, smm=build != "plain", extra=extra, smp=smp)
    guest.wait_for_log(r"^ConfigDbProbe: SKU")
    return guest


def probe(guest, pattern):
    return re.search(rf"^ConfigDbProbe: {pattern}$", guest.log, re.MULTILINE)


def database_hobs(guest):
    """The data of each database HOB, walked from the start of the HOB list."""
    start = int(probe(guest, r"HOB list at (\w+), \d+ database HOBs")[1], 16)
    memory = guest.read_memory(start, 0x20000)
    offset = 0
    while True:
        kind, length = struct.unpack_from("<HH", memory, offset)
        if kind == END:
            return
        assert length >= 8 and length % 8 == 0
        if kind == GUID_HOB and memory[offset + 8:offset + 24] == DATABASE_HOB:
            yield memory[offset + 24:offset + length]
        offset += length


def plain_token(database, number):
    """The value of a fixed-size token whose slot holds the value itself."""
    (table,) = struct.unpack_from("<I", database, 40)
    (encoding,) = struct.unpack_from("<I", database, table + 4 * (number - 1))
    assert encoding & 0xD0000000 == 0, "stored in the database"
    width = encoding >> 24 & 0xF
    slot = encoding & 0x20EFFFFF
    return int.from_bytes(database[slot:slot + width], "little")


@pytest.mark.parametrize("build, machine, device", [("smm", "q35", 0x29C0), ("plain", "pc", 0x1237)])
def test_pei_database_reaches_dxe(boot, build, machine, device):
    guest = start(boot, build, machine)
    live, image = database_hobs(guest)  # The second is the pristine image, kept for a later SKU.
    assert live[:16] == SIGNATURE and struct.unpack_from("<I", live, 16) == (7,)
    assert image[:16] == SIGNATURE
    assert plain_token(live, HOST_BRIDGE_TOKEN) == device
    assert probe(guest, r"HOB list at \w+, 2 database HOBs")
    assert int(probe(guest, r"host bridge (\w+), .*")[1], 16) == device


@pytest.mark.parametrize("extra, window", [
    (["-fw_cfg", "name=opt/quab/X-PciMmio64Mb,string=1024"], 0x40000000),
    ([], DEFAULT_WINDOW)])
def test_the_host_sizes_the_64_bit_window(boot, extra, window):
    guest = start(boot, "smm", extra=extra)
    assert int(probe(guest, r"host bridge \w+, 64-bit window (\w+)")[1], 16) == window


def test_a_sku_chosen_in_pei_patches_both_databases(boot):
    guest = start(boot, "sku")
    assert "ConfigDbPei - Set current SKU Id to 0x2.\n" in guest.log
    assert probe(guest, r"SKU 2, variable store 0x5A5A000, setup width 1024")
    # With the SKU chosen, PEI keeps no pristine image for DXE.
    (live,) = database_hobs(guest)
    assert struct.unpack_from("<Q", live, 24) == (2,)
    assert plain_token(live, VARIABLE_STORE_TOKEN) == 0x5A5A000


def test_the_default_sku_keeps_the_defaults(boot):
    guest = start(boot, "smm")
    assert probe(guest, r"SKU 0, variable store 0x0, setup width 800")


def test_pei_counts_the_processors_for_mm_and_dxe(boot):
    guest = start(boot, "smm", smp="2,maxcpus=6")
    log = guest.log
    counted = log.index("MaxCpuCountInitialization: BootCpuCount=2 mMaxCpuCount=6\n")
    assert counted < log.index("PeiInstallPeiMemory MemoryBegin")
    # MM lays out a tile for each possible processor, and names those present.
    tile = int(re.search(r"^SMRAM TileSize = (\w+) ", log, re.MULTILINE)[1], 16)
    buffer = int(re.search(r"^SMRAM SaveState Buffer \(\w+, (\w+)\)$", log, re.MULTILINE)[1], 16)
    assert buffer == SMI_ENTRY_OFFSET + 5 * tile
    assert re.findall(r"^CPU\[(\w+)\]  APIC ID=", log, re.MULTILINE) == ["000", "001"]
    assert probe(guest, "2 processors booted, at most 6")


def stored_variable(guest, name, vendor):
    return read_variables(guest.variables).get((name, uuid.UUID(vendor)))


def test_a_time_out_set_in_dxe_survives_a_restart(boot, grub, linux, tmp_path):
    guest = boot("config-db-variables", machine="q35", smm=True)
    guest.wait_for_log(r"^ConfigDbWriter: set time-out 5: Success, .*")
    assert "ConfigDbWriter: time-out 0, read-only 0x0\n" in guest.log
    guest.stop()
    # What an operating system reads for it: the attributes, then the seconds.
    timeout = stored_variable(guest, "Timeout", GLOBAL_VARIABLE)
    assert struct.pack("<I", timeout.attributes) + timeout.data == bytes([7, 0, 0, 0, 5, 0])
    guest.start()
    guest.wait_for_log(r"^ConfigDbWriter: time-out 5, read-only 0x11$")
    guest.stop()

    # Linux, booted on the same flash, reads the same bytes through efivarfs.
    disk = linux_disk(tmp_path / "linux.img", grub, linux)
    reader = boot("config-db-variables", machine="q35", smm=True, variables=guest.variables,
                  extra=virtio_disk(disk))
    reader.wait_for_console(r"corvat: Timeout holds 07 00 00 00 05 00\r?$")


def test_a_read_only_setting_is_locked_at_the_end_of_dxe(boot):
    guest = boot("config-db-variables", machine="q35", smm=True)
    guest.wait_for_log(r"^ConfigDbWriter: set time-out 5: Success, read-only 0x11: Success$")
    guest.wait_for_log(r"^ConfigDbWriter: after end of DXE set 0x22: Write Protected, reads 0x11$")
    assert (f"Variable Check ReadOnly variable fail Write Protected - {TEST_READ_ONLY_VENDOR}"
            ":TestReadOnly\n") in guest.log
    guest.stop()
    # A write that went through would have left a second record, the first no longer in force.
    vendor = uuid.UUID(TEST_READ_ONLY_VENDOR)
    records = [(state, variable) for state, name, owner, variable in read_records(guest.variables)
               if (name, owner) == ("TestReadOnly", vendor)]
    assert records == [(ADDED, (3, bytes([0x11, 0, 0, 0])))]
