"""The boot manager page of FrontDesk, used at the serial console: an option whose file has gone
fails, the page says so and waits for a key, and then lists the options again."""

import struct
import uuid
from uuid import UUID

from harness import Key, firmware_directory, read_variables
from harness.variables import write_variable

GLOBAL = UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")


def vendor_path_option(description):
    """An active option whose path is a hardware vendor node that no device has."""
    node = struct.pack("<BBH", 1, 4, 20) + uuid.uuid4().bytes_le
    end = struct.pack("<BBH", 0x7F, 0xFF, 4)
    paths = node + end
    return (struct.pack("<IH", 1, len(paths)) + (description + "\0").encode("utf-16-le")
            + paths)


def test_an_option_whose_file_is_gone_waits_for_a_key_and_lists_again(boot, tmp_path):
    variables = tmp_path / "vars.bin"
    variables.write_bytes((firmware_directory("smm-no-shell") / "vars.bin").read_bytes())
    write_variable(variables, "Boot0005", GLOBAL, vendor_path_option("Gone Away"))
    write_variable(variables, "BootOrder", GLOBAL, struct.pack("<H", 5))
    guest = boot("smm-no-shell", variables=variables)
    guest.wait_for_log(r"^\[Bds\]Booting UEFI FrontDesk$")
    guest.wait_for_screen(r"<Enter>=Select Entry")
    guest.wait_for_screen(r"This is the option")
    # Past the language and the device manager.
    guest.type(Key.DOWN)
    guest.type(Key.DOWN)
    # The help, wrapped in its column, names the page; the next one's says "Boot Maintenance".
    guest.wait_for_screen(r"take you to the Boot *\n.* Manager$")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Boot Manager Menu")
    guest.wait_for_screen(r"Gone Away")
    guest.wait_for_screen(r"Device Path : *\n.* VenHw\(")
    # The front page's own option is hidden: a second FrontDesk cannot be started from the first.
    assert "UEFI FrontDesk" not in guest.screen
    guest.type(Key.ENTER)
    guest.wait_for_log(r"^\[Bds\]Booting Gone Away$")
    guest.wait_for_screen(r"Press any key to continue\.\.\.")
    guest.type(" ")
    guest.wait_for_screen(r"Boot Manager Menu")
    guest.wait_for_screen(r"Gone Away")


def test_a_boot_option_deleted_on_the_maintenance_pages_is_gone_after_the_commit(boot, tmp_path):
    variables = tmp_path / "vars.bin"
    variables.write_bytes((firmware_directory("smm-no-shell") / "vars.bin").read_bytes())
    write_variable(variables, "Boot0005", GLOBAL, vendor_path_option("Keep Me"))
    write_variable(variables, "Boot0006", GLOBAL, vendor_path_option("Delete Me"))
    write_variable(variables, "BootOrder", GLOBAL, struct.pack("<2H", 5, 6))
    guest = boot("smm-no-shell", variables=variables)
    guest.wait_for_screen(r"<Enter>=Select Entry")
    guest.wait_for_screen(r"This is the option")
    for _ in range(3):
        guest.type(Key.DOWN)
    guest.wait_for_screen(r"take you to the Boot *\n.* Maintenance Manager")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Auto Boot Time-out")
    guest.wait_for_screen(r"Modify system boot")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Change Boot Order")
    # Past "Go Back To Main Page" and "Add Boot Option".
    guest.type(Key.DOWN)
    guest.type(Key.DOWN)
    guest.wait_for_screen(r"Will be valid")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Commit Changes and Exit")
    guest.wait_for_screen(r"Delete Me")
    guest.type(Key.DOWN)
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"\[X\] +Delete Me|Delete Me.*\[X\]")
    guest.type(Key.DOWN)
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Change Boot Order")
    guest.stop()
    stored = read_variables(guest.variables)
    assert ("Boot0006", GLOBAL) not in stored
    # The boot manager keeps its hidden option for the front page after the others.
    order = stored[("BootOrder", GLOBAL)].data
    assert struct.unpack(f"<{len(order) // 2}H", order)[:1] == (5,)
    assert 6 not in struct.unpack(f"<{len(order) // 2}H", order)
