"""Driver options made on the boot maintenance pages: a driver chosen in the file explorer is
stored with its description, the boot manager starts it at the next boot, and the pages delete it
again."""

import struct
from uuid import UUID

from harness import image, read_variables
from harness.disk import make_gpt_disk, virtio_disk
from harness.guest import Key
from test_setup_pages import choose

GLOBAL = UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")


def select(guest, prompt, help_text=r""):
    """Chooses the entry once its page shows it."""
    guest.wait_for_screen(prompt)
    choose(guest, prompt, help_text, first=4)


def open_driver_options(guest):
    guest.wait_for_screen(r"<Enter>=Select Entry")
    guest.wait_for_screen(r"This is the option")
    choose(guest, r"► Boot Maintenance Manager", r"Maintenance Manager", first=7)
    guest.wait_for_screen(r"Auto Boot Time-out")
    select(guest, r"► Driver Options", r"Modify boot driver")
    guest.wait_for_screen(r"Change Driver Order")


def test_a_driver_added_on_the_pages_starts_at_the_next_boot_until_deleted(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "drivers.img", {"probe.efi": image("LoadProbe")},
                         megabytes=16)
    guest = boot("smm-no-shell", extra=virtio_disk(disk))
    open_driver_options(guest)
    select(guest, r"► Add Driver Option", r"Add \.EFI Driver")
    select(guest, r"► Add Driver Option Using File", r"Add Driver Option Using")
    guest.wait_for_screen(r"► [\w ]+,\n +\[PciRoot\(0x0\)/Pci\(")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"probe\.efi")
    select(guest, r"probe\.efi")
    # The description form, titled by the file's name.
    guest.wait_for_screen(r"Modify Driver Option Description")
    select(guest, r"Input the description")
    guest.wait_for_screen(r"Please type in|\[ *\]|_")
    guest.type("Probe driver\r")
    guest.wait_for_screen(r"Input the description +Probe driver")
    select(guest, r"Commit Changes and Exit")
    guest.wait_for_screen(r"Change Driver Order")
    guest.wait_for_log(r"^Option = Driver0000$")
    guest.stop()
    variables = read_variables(guest.variables)
    assert variables[("DriverOrder", GLOBAL)].data == b"\x00\x00"
    option = variables[("Driver0000", GLOBAL)].data
    # Active, and reconnecting after the drivers start, as the form's box says by default.
    assert struct.unpack_from("<I", option)[0] == 0x3
    assert "Probe driver\0".encode("utf-16-le") in option

    guest.start()
    guest.wait_for_log(r"^LoadProbe: started$")
    guest.wait_for_log(r"^\[Bds\] Driver0000 started - Success$")
    open_driver_options(guest)
    select(guest, r"► Delete Driver Option", r"Will be valid on next")
    guest.wait_for_screen(r"Probe driver")
    select(guest, r"Probe driver")
    guest.wait_for_screen(r"\[X\] *Probe driver|Probe driver.*\[X\]")
    select(guest, r"Commit Changes and Exit")
    guest.wait_for_screen(r"Change Driver Order")
    guest.stop()
    variables = read_variables(guest.variables)
    assert ("Driver0000", GLOBAL) not in variables
    order = variables.get(("DriverOrder", GLOBAL))
    assert order is None or order.data == b""
