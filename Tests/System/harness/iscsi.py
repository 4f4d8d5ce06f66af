"""iSCSI attempts as the initiator's driver stores them, for a guest that is to log in to a
target at boot: the records and the variables that the iSCSI page leaves once it has saved one."""

import shutil
import struct
from uuid import UUID

from .netns import HOST_IP
from .paths import firmware_directory
from .variables import write_variable

ISCSI_CONFIG = UUID("4B47D616-A8D6-4552-9D44-CCAD2E0F4CF9")
INITIATOR_NAME_GUID = UUID("59324945-EC44-4C0D-B1CD-9DB139DF070C")
INITIATOR = "iqn.2026-12.org.corvat:guest"
TARGET = "iqn.2026-12.org.corvat:disk"
MAC = "52:54:00:12:34:56"
ATTEMPT_SIZE = 1049
NV_BS = 3
# An entry of the shell's map: its name, and what follows up to the next entry.
MAP_ENTRY = r"^\s*(FS\d+):([\s\S]*?)(?=^\s*(?:FS|BLK)\d+:|\Z)"


def ipv4(text):
    return bytes(int(part) for part in text.split("."))


def default_attempt(number):
    """A record as the driver creates it at first load."""
    record = bytearray(ATTEMPT_SIZE)
    record[17] = number
    struct.pack_into("<H", record, 182, 3260)
    struct.pack_into("<H", record, 473, 1000)
    record[757] = 1  # CHAP, one way.
    record[26:38] = f"Attempt {number}".encode().ljust(12, b"\0")
    return record


def configured_attempt(target=TARGET, dhcp=False, target_from_dhcp=False, chap=None):
    """Attempt 1, enabled on the guest's card for LUN 1 of target at 10.0.2.2:3260, static at
    10.0.2.15/24 or with its address (and target) from DHCP. chap: None, or (name, secret) for one
    way, or (name, secret, reverse name, reverse secret) for mutual CHAP."""
    record = default_attempt(1)
    record[16] = 1  # The first card the driver meets.
    record[38:134] = MAC.upper().encode().ljust(96, b"\0")
    record[184] = 1  # Enabled.
    record[185] = 0  # IPv4.
    if not dhcp:
        record[186:190] = ipv4("10.0.2.15")
        record[202:206] = ipv4("255.255.255.0")
        record[206:210] = ipv4(HOST_IP)
    record[222] = int(dhcp)
    record[223] = int(target_from_dhcp)
    if not target_from_dhcp:
        record[224:448] = target.encode().ljust(224, b"\0")
        record[448:452] = ipv4(HOST_IP)
        record[465:473] = bytes([0, 1, 0, 0, 0, 0, 0, 0])
    struct.pack_into("<H", record, 473, 10000)  # TCG is slow to answer a SYN.
    isid = bytes.fromhex(MAC.replace(":", ""))
    record[476:482] = bytes([isid[0] & 0x3F]) + isid[1:]
    record[757] = 0 if chap is None else 1
    if chap:
        record[758] = int(len(chap) == 4)
        for (offset, size), text in zip(((759, 127), (886, 17), (903, 127), (1030, 17)), chap):
            record[offset:offset + size] = text.encode().ljust(size, b"\0")
    record[1048] = 1  # Active.
    return bytes(record)


def plant_attempt(variables, attempt, initiator=INITIATOR):
    """What the page leaves after attempt 1 was added and saved, written into a variable file."""
    write_variable(variables, "I_NAME", INITIATOR_NAME_GUID, initiator.encode() + b"\0", NV_BS)
    write_variable(variables, "InitialAttemptOrder", ISCSI_CONFIG, bytes(range(1, 9)), NV_BS)
    write_variable(variables, "AttemptOrder", ISCSI_CONFIG, b"\x01", NV_BS)
    write_variable(variables, "Attempt 1", INITIATOR_NAME_GUID, attempt, NV_BS)
    for number in range(2, 9):
        write_variable(variables, f"Attempt {number}", INITIATOR_NAME_GUID,
                       bytes(default_attempt(number)), NV_BS)
    return variables


def blank_variables(tmp_path):
    """A copy of the build's variable file, as a new machine has it."""
    return shutil.copyfile(firmware_directory("smm") / "vars.bin", tmp_path / "vars.bin")
