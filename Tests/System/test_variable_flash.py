"""The variable flash that a machine brings: blank, with a damaged volume or store header or with
bits flipped, it is made sound again and the machine boots to the shell, then and at the next
start; a file that is no usable flash at all (zeros, or too short) is named on the console."""

import random
import uuid

import pytest
from harness import firmware_directory
from harness.variables import write_variable

VOLUME_SIZE = 0x20000
STORE = 0x48  # Behind the volume header.
SIGNATURE = 40  # Of the volume header.
VENDOR = uuid.UUID("6C1F0A11-0000-4000-8000-0000000000F1")


def formatted(build, path):
    """The build's flash with a few variables in its store."""
    path.write_bytes((firmware_directory(build) / "vars.bin").read_bytes())
    for index in range(8):
        write_variable(path, f"CorvatKept{index}", VENDOR, bytes(range(index, index + 40)))
    return bytearray(path.read_bytes())


def blank(build, path):
    return bytearray(b"\xff" * VOLUME_SIZE)


def volume_header_damaged(build, path):
    flash = formatted(build, path)
    flash[SIGNATURE] ^= 0x01
    return flash


def store_header_damaged(build, path):
    flash = formatted(build, path)
    flash[STORE + 3] ^= 0x10  # In the store's signature.
    return flash


def bits_flipped(build, path):
    """One bit in a hundred flipped, the same ones at every run."""
    flash = formatted(build, path)
    chosen = random.Random(20).sample(range(VOLUME_SIZE * 8), VOLUME_SIZE * 8 // 100)
    for bit in chosen:
        flash[bit // 8] ^= 1 << bit % 8
    return flash


@pytest.mark.parametrize("build, damage", [
    ("smm", blank), ("smm", volume_header_damaged), ("smm", store_header_damaged),
    ("smm", bits_flipped), ("plain", blank)],
    ids=lambda value: getattr(value, "__name__", value))
def test_a_damaged_variable_flash_is_made_sound_and_boots_every_time(boot, tmp_path, build, damage):
    path = tmp_path / "vars.bin"
    path.write_bytes(damage(build, tmp_path / "formatted.bin"))
    guest = boot(build, variables=path)
    guest.wait_for_log(r"^Variable (FV|Store) header is not valid\. It will be reinitialized\.$")
    # The log says what is gone.
    guest.wait_for_log(r"^Variable flash reinitialized: .* lost\b")
    guest.wait_for_log(r"^Variable driver will work with auth variable support!$")
    guest.wait_for_console(r"Shell> ")

    guest.restart()
    guest.wait_for_console(r"Shell> ")
    assert "reinitialized" not in guest.log
    assert "Variable driver will work with auth variable support!" in guest.log


@pytest.mark.parametrize("size, fill", [(VOLUME_SIZE, b"\0"), (0x10000, None)],
                         ids=["zeros", "short"])
def test_a_file_that_is_no_variable_flash_is_named_on_the_console(boot, tmp_path, size, fill):
    path = tmp_path / "vars.bin"
    formatted = (firmware_directory("smm") / "vars.bin").read_bytes()
    path.write_bytes(fill * size if fill else formatted[:size])
    guest = boot("smm", variables=path)
    # The firmware stops there, with no assertion report to lead away from the console's.
    guest.wait_for_console(r"The variable flash cannot be used")
    guest.wait_for_console(r"a writable copy of build/firmware/<build>/vars\.bin as pflash unit 1")
    guest.wait_for_log(r"^QEMU flash was not detected\. Writable FVB is not being installed\.$")
    assert "ASSERT" not in guest.log
