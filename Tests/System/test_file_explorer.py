"""The file explorer, reached from the boot maintenance pages at the serial console: it lists the
volumes by label and path, then a folder's entries with only the files that match, and makes a
folder that mtools then lists; from "Boot From File" it boots the chosen file once."""

import subprocess

from harness import image
from harness.disk import make_gpt_disk, virtio_disk
from harness.guest import Key
from test_setup_pages import choose

PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.


def test_the_explorer_lists_matching_files_and_makes_a_folder(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "data.img", {"EFI/BOOT/x.efi": b"MZ", "boot.efi": b"MZ",
                                                 "notes.txt": b"hi"}, megabytes=16)
    guest = boot("smm-no-shell", extra=virtio_disk(disk))
    guest.wait_for_screen(r"<Enter>=Select Entry")
    guest.wait_for_screen(r"This is the option")
    choose(guest, r"► Boot Maintenance Manager", r"Maintenance Manager", first=7)
    guest.wait_for_screen(r"Auto Boot Time-out")
    choose(guest, r"► Boot Options", r"Modify system boot", first=4)
    guest.wait_for_screen(r"Change Boot Order")
    choose(guest, r"► Add Boot Option", r"Add EFI Application", first=4)
    # The volumes, each by its label and its device path.
    guest.wait_for_screen(r"► [\w ]+,\n +\[PciRoot\(0x0\)/Pci\(")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"\*\*\*NEW FILE\*\*\*")
    guest.wait_for_screen(r"<EFI>")
    guest.wait_for_screen(r"boot\.efi")
    assert "notes.txt" not in guest.screen
    choose(guest, r"\*\*\*NEW FOLDER\*\*\*", r"folder", first=4)
    guest.wait_for_screen(r"Create Folder and Exit")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Please type in|\[ *\]|_")
    guest.type("made\r")
    choose(guest, r"Create Folder and Exit", r"", first=4)
    # The explorer ends with the folder made, back on the page that opened it.
    guest.wait_for_screen(r"Add EFI Application")
    guest.stop()
    listing = subprocess.run(["mdir", "-i", f"{disk}@@{PARTITION}", "::"], check=True,
                             capture_output=True, text=True).stdout
    assert "made" in listing and "<DIR>" in listing


def test_boot_from_file_starts_the_chosen_application_and_returns_to_the_explorer(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "apps.img", {"tools/app.efi": image("AbortingApp")},
                         megabytes=16)
    guest = boot("smm-no-shell", extra=virtio_disk(disk))
    guest.wait_for_screen(r"<Enter>=Select Entry")
    guest.wait_for_screen(r"This is the option")
    choose(guest, r"► Boot Maintenance Manager", r"Maintenance Manager", first=7)
    guest.wait_for_screen(r"Boot From File")
    choose(guest, r"► Boot From File", r"Boot system from a", first=4)
    guest.wait_for_screen(r"► [\w ]+,\n +\[PciRoot\(0x0\)/Pci\(")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"<tools>")
    choose(guest, r"<tools>", r"", first=4)
    guest.wait_for_screen(r"app\.efi")
    choose(guest, r"app\.efi", r"", first=4)
    # It boots under its file's name and is not kept as an option.
    guest.wait_for_log(r"^\[Bds\]Booting app\.efi$")
    guest.wait_for_console(r"AbortingApp: giving up")
    guest.wait_for_log(r"^Image Return Status = Aborted$")
    guest.wait_for_screen(r"app\.efi")
