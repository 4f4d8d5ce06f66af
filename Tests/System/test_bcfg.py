"""bcfg from a startup script: options added, moved, removed and listed in one boot, then the
option it made first in the order boots GRUB, and Linux's efibootmgr reads it back."""

import re
import struct
import zlib
from uuid import UUID

import pytest
from harness import read_variables
from harness.disk import make_gpt_disk, read_from_disk, virtio_disk
from harness.linux import EFIBOOTMGR_INIT, GRUB_CONFIG, linux_images

PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.
GLOBAL = UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")

# GRUB lies at the root, where no automatic option looks, so the first start reaches the shell.
STARTUP = (b"@echo -off\r\n"
           b"fs0:\r\n"
           b"bcfg boot rm 10000 >a refused.txt\r\n"
           b"bcfg boot add 1 fs0:\\grubx64.efi Spare >a steps.txt\r\n"
           b"bcfg boot mv 1 0 >>a steps.txt\r\n"
           b"bcfg boot dump >a moved.txt\r\n"
           b"bcfg boot rm 0 >>a steps.txt\r\n"
           b"bcfg boot add 0 fs0:\\grubx64.efi \"My OS\"\r\n"
           b"bcfg boot dump -v >a final.txt\r\n"
           b"bcfg boot add 1 fs0:\\grubx64.efi Data >a data.txt\r\n"
           b"bcfg boot -opt 1 ^\"abc^\" >>a data.txt\r\n"
           b"bcfg boot -opt 0 0x40000200 0 0x42 >>a data.txt\r\n"
           b"echo bcfg-done\r\n"
           b"reset\r\n")


@pytest.fixture(scope="module")
def efibootmgr_linux():
    return linux_images(EFIBOOTMGR_INIT, ("efibootmgr",))


def listed(dump):
    """{position: (variable, description, device path)} of a dump."""
    return {int(position, 16): (variable, description, path) for position, variable, description,
            path in re.findall(r"Option: (\w\w)\. Variable: (\w+) *\r\n  Desc    - (.*)\r\n"
                               r"  DevPath - (.*)\r\n", dump)}


def test_an_option_that_bcfg_adds_boots_grub_and_linux_reads_it(boot, tmp_path, grub,
                                                                  efibootmgr_linux):
    kernel, initramfs = efibootmgr_linux
    disk = make_gpt_disk(tmp_path / "disk.img", {
        "startup.nsh": STARTUP, "grubx64.efi": grub, "EFI/BOOT/grub.cfg": GRUB_CONFIG,
        "vmlinuz": kernel, "initrd.img": initramfs})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_console(r"Target = \w{4}\.")
    number = guest.wait_for_console(r"bcfg: Add Boot(\w{4}) as 0\r?\n").group(1)
    guest.wait_for_console(r"bcfg-done")

    # After the reset the new option comes first: GRUB starts Linux.
    guest.wait_for_console(r"corvat: efibootmgr end")
    text = guest.console[guest.console.rindex("corvat: efibootmgr begin"):]
    assert re.search(r"BootCurrent: (\w{4})", text).group(1) == number
    assert re.search(r"BootOrder: ([\w,]+)", text).group(1).split(",")[0] == number
    option = dict(re.findall(r"Boot(\w{4})\*? (.*?)\r?\n", text))[number]
    assert re.fullmatch(r"My OS\s+PciRoot\(0x0\)/Pci\(0x\w+,0x0\)/HD\(1,GPT,[-\w]+,0x800,0x\w+\)"
                        r"/File\(\\grubx64\.efi\)", option), option
    guest.wait_for_power_off()
    assert "ASSERT" not in guest.log

    partition = f"{disk}@@{PARTITION}"
    assert read_from_disk(partition, "refused.txt") == b"bcfg: Invalid argument - '10000'\r\n"
    steps = read_from_disk(partition, "steps.txt").decode()
    added = re.fullmatch(r"Target = (\w{4})\.\r\nbcfg: Add Boot\1 as 1\r?\n", steps)
    assert added, repr(steps)
    spare = added.group(1)
    moved = listed(read_from_disk(partition, "moved.txt").decode())
    assert moved[0][:2] == (f"Boot{spare}", "Spare")
    assert moved[0][2].endswith("/\\grubx64.efi")
    # Spare's number was free again once rm had taken it away.
    final = listed(read_from_disk(partition, "final.txt").decode())
    assert spare == number and final[0] == (f"Boot{number}", "My OS", moved[0][2])
    assert sorted(final) == sorted(moved)
    assert [entry[1] for _, entry in sorted(final.items())][1:] == [
        entry[1] for _, entry in sorted(moved.items()) if entry[1] != "Spare"]

    # The quoted data went into the option as UCS-2 text; the hot key names My OS by number and
    # by the CRC of its variable. The variable store took both.
    data = re.fullmatch(r"Target = (\w{4})\.\r\nbcfg: Add Boot\1 as 1\r?\n",
                        read_from_disk(partition, "data.txt").decode())
    assert data
    variables = read_variables(guest.variables)
    assert variables[(f"Boot{data.group(1)}", GLOBAL)].data.endswith("abc\0".encode("utf-16-le"))
    crc = zlib.crc32(variables[(f"Boot{number}", GLOBAL)].data)
    keys = {name: item.data for (name, guid), item in variables.items()
            if guid == GLOBAL and re.fullmatch(r"Key\w{4}", name)}
    assert keys == {"Key0000": struct.pack("<IIHHH", 0x40000200, crc, int(number, 16), 0, 0x42)}
