"""The boot manager page of FrontDesk and the boot maintenance pages, used at the serial console:
an option whose file has gone fails, the page says so and waits for a key, and then lists the
options again; an option added through the file explorer boots GRUB after a restart; and what the
maintenance pages saved is what Linux's efibootmgr finds."""

import re
import struct
import uuid
from uuid import UUID

from harness import Key, firmware_directory, read_variables, virtio_disk
from harness.disk import make_gpt_disk
from harness.linux import linux_disk, report_linux, reported
from harness.variables import ask_for_the_front_page, front_page_variables, write_variable
from test_setup_pages import choose, move_to, open_front_page, row_of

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


def front_page_with_options(tmp_path, options):
    """The smm build's variables that ask for the front page, with the boot options `options`
    ((number, description) of options whose device no machine has) in that order."""
    variables = front_page_variables(tmp_path / "vars.bin")
    for number, description in options:
        write_variable(variables, f"Boot{number:04X}", GLOBAL, vendor_path_option(description))
    write_variable(variables, "BootOrder", GLOBAL,
                   struct.pack(f"<{len(options)}H", *(number for number, _ in options)))
    return variables


def open_boot_options(guest):
    choose(guest, r"► Boot Maintenance Manager", r"Maintenance Manager", first=7)
    guest.wait_for_screen(r"Auto Boot Time-out")
    choose(guest, r"► Boot Options", r"Modify system boot", first=4)
    guest.wait_for_screen(r"Change Boot Order")


def boot_from_the_boot_manager_page(guest, prompt, help_text):
    choose(guest, r"► Boot Manager\b", r"take you to the Boot", first=7)
    guest.wait_for_screen(prompt)
    choose(guest, prompt, help_text, first=4)


def test_an_option_added_through_the_explorer_boots_grub_after_a_restart(boot, grub, tmp_path):
    # GRUB lies where no automatic option looks, and finds no configuration there.
    disk = make_gpt_disk(tmp_path / "grub.img", {"EFI/debian/grubx64.efi": grub}, megabytes=16)
    guest = boot("smm", variables=front_page_variables(tmp_path / "vars.bin"),
                 extra=virtio_disk(disk))
    open_front_page(guest)
    open_boot_options(guest)
    choose(guest, r"► Add Boot Option", r"Add EFI Application", first=4)
    guest.wait_for_screen(r"► [\w ]+,\n +\[PciRoot\(0x0\)/Pci\(")
    guest.type(Key.ENTER)
    for folder in ("EFI", "debian"):
        guest.wait_for_screen(rf"► <{folder}>")
        choose(guest, rf"► <{folder}>", r"", first=4)
    guest.wait_for_screen(r"grubx64\.efi")
    choose(guest, r"grubx64\.efi", r"", first=4)
    guest.wait_for_screen(r"Input the description")
    choose(guest, r"Input the description", r"", first=4)
    guest.type("Debian GRUB" + Key.ENTER)
    guest.wait_for_screen(r"Input the description +Debian GRUB")
    choose(guest, r"Commit Changes and Exit", r"", first=4)
    number = guest.wait_for_log(r"^Option = (Boot[0-9A-F]{4})$").group(1)
    guest.wait_for_screen(r"Change Boot Order")

    guest.stop()
    assert number in {name for name, _ in read_variables(guest.variables)}
    ask_for_the_front_page(guest.variables)
    guest.start()
    open_front_page(guest)
    boot_from_the_boot_manager_page(guest, r"Debian GRUB", r"Device Path :")
    guest.wait_for_log(r"^\[Bds\]Booting Debian GRUB$")
    guest.wait_for_console(r"grub>")


def test_what_the_maintenance_pages_save_is_what_efibootmgr_finds(boot, grub, tmp_path):
    disk = linux_disk(tmp_path / "linux.img", grub, report_linux())
    variables = front_page_with_options(tmp_path, [(5, "Keep Me"), (6, "Delete Me")])
    guest = boot("smm", variables=variables, extra=virtio_disk(disk))
    open_front_page(guest)
    open_boot_options(guest)

    # The shell moves to the top.
    choose(guest, r"► Change Boot Order", r"Will be valid", first=4)
    guest.wait_for_screen(r"Commit Changes and Exit")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"│ UEFI Shell +│")
    move_to(guest, row_of(guest, r"│ UEFI Shell"), background="cyan", columns=(30, 31, 32))
    guest.type("+++" + Key.ENTER)
    guest.wait_for_screen(r"Change the order +<UEFI Shell>.*\n +<Keep Me>")
    choose(guest, r"Commit Changes and Exit", r"", first=4)

    choose(guest, r"► Delete Boot Option", r"Will be valid", first=4)
    guest.wait_for_screen(r"Delete Me +\[ \]")
    choose(guest, r"Delete Me", r"", first=4)
    guest.wait_for_screen(r"Delete Me +\[X\]")
    choose(guest, r"Commit Changes and Exit", r"", first=4)
    guest.wait_for_screen(r"Change Boot Order")
    guest.type(Key.ESCAPE)

    guest.wait_for_screen(r"Boot Next Value")
    choose(guest, r"Boot Next Value", r"Next boot use", first=4)
    guest.wait_for_screen(r"│ Keep Me +│")
    move_to(guest, row_of(guest, r"│ Keep Me"), background="cyan", columns=(30, 31, 32))
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Boot Next Value +<Keep Me>")
    choose(guest, r"Auto Boot Time-out", r"Range: 0 to 65535", first=4)
    guest.type(Key.BACKSPACE + "5" + Key.ENTER)
    guest.wait_for_screen(r"Auto Boot Time-out +\[5\]")
    guest.type(Key.F10)
    guest.wait_for_screen(r"Save configuration changes\?")
    guest.type("Y")
    guest.wait_until(lambda: "Configuration changed" not in guest.screen, "the save")
    guest.type(Key.ESCAPE)

    guest.wait_for_screen(r"This selection will")
    boot_from_the_boot_manager_page(guest, r"UEFI Misc Device", r"PciRoot\(")
    listing = reported(guest, "efibootmgr")
    options = {description: number for number, description in
               re.findall(r"^Boot(\w{4})\* (.*)$", listing, re.M)}
    assert set(options) == {"UEFI Shell", "Keep Me", "UEFI Misc Device", "UEFI FrontDesk"}
    # The front page's hidden option drifts to the end.
    order = [options[name] for name in ("UEFI Shell", "Keep Me", "UEFI Misc Device",
                                        "UEFI FrontDesk")]
    assert re.search(r"^BootOrder: (.*)$", listing, re.M).group(1) == ",".join(order)
    assert re.search(r"^BootNext: (\w{4})$", listing, re.M).group(1) == "0005"
    assert re.search(r"^BootCurrent: (\w{4})$", listing, re.M).group(1) == options[
        "UEFI Misc Device"]
    assert re.search(r"^Timeout: 5 seconds$", listing, re.M)
