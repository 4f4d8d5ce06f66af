"""FrontDesk: the boot manager opens it from the flash when nothing boots, or when the operating
system asks for the set-up; the display engine draws the front page, and once the user has chosen
Continue it comes back. Its banner and the language chosen on it are what Linux finds."""

import re

import pytest

from harness import virtio_disk
from harness.guest import Key
from harness.linux import linux_disk, report_linux, reported, reported_bytes
from harness.variables import ask_for_the_front_page, front_page_variables
from test_setup_pages import choose, move_to, open_front_page, row_of


def screen_row(guest, row):
    return guest.screen.split("\n")[row] if row < guest.screen.count("\n") + 1 else ""


# Without the shell on the flash: otherwise its stored option boots first. The third build of
# FrontDesk, which neither firmware carries, runs in the plain one's place.
@pytest.mark.parametrize("flash", ["plain-no-shell", "frontdesk-bare"])
def test_the_front_page_is_drawn_and_returns_on_continue(boot, flash):
    guest = boot(flash, machine="pc", smm=False,
                 extra=["-smbios", "type=1,product=Box", "-smbios", "type=4,version=Cpu"])
    guest.wait_for_log(r"^\[Bds\]Booting UEFI FrontDesk$")
    guest.wait_for_log(r"^Loading driver at \w+ EntryPoint=\w+ FrontDesk\.elf$")
    # The key help is drawn last.
    guest.wait_for_screen(r"<Enter>=Select Entry")
    # The banner holds the SMBIOS strings, with the firmware's own version where QEMU gives none;
    # the footer's help lies where the engine puts it.
    assert re.search(r"^ Box", guest.screen, re.M)
    assert re.match(r" 1\.0( |$)", screen_row(guest, 3))
    assert screen_row(guest, 22)[26:].startswith("<Enter>=Select Entry")
    assert "Esc=Exit" not in guest.screen, "a front page cannot be left with Esc"
    # The pages of FrontDesk's own libraries are listed.
    assert "Boot Manager" in guest.screen
    assert "Boot Maintenance Manager" in guest.screen

    # Past the device manager, the boot manager and the boot maintenance pages.
    for _ in range(4):
        guest.type(Key.DOWN)
    # The help column shows what is highlighted.
    guest.wait_for_screen(r"^   Select Language .* Continue$")
    guest.type(Key.ENTER)
    guest.wait_for_log(r"^\[Bds\] The front page has returned: the boot goes on$")
    # It took down what it set up, and said it succeeded.
    after = guest.log[guest.log.index("FrontDesk.elf"):]
    assert re.search(r"^Image Return Status = Success$", after, re.M)
    # With nothing else to boot, the front page comes again.
    guest.wait_for_log(r"^\[Bds\]Booting UEFI FrontDesk$")


SMBIOS = ["-smbios", "type=0,version=V1", "-smbios", "type=1,product=Box",
          "-smbios", "type=4,version=Cpu,current-speed=2400"]


def dmidecode_fields(text):
    """{(structure name, field): value} of dmidecode's output; a field that repeats keeps its
    values in order, as a list."""
    fields, structure = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace() and not line.startswith("Handle"):
            structure = line.strip()
        elif ":" in line and line.startswith("\t") and not line.startswith("\t\t"):
            name, value = line.strip().split(":", 1)
            fields.setdefault((structure, name), []).append(value.strip())
    return fields


def test_the_banner_and_the_chosen_language_are_what_linux_finds(boot, grub, tmp_path):
    disk = linux_disk(tmp_path / "linux.img", grub, report_linux())
    guest = boot("smm", variables=front_page_variables(tmp_path / "vars.bin"), memory=512,
                 extra=[*SMBIOS, *virtio_disk(disk)])
    open_front_page(guest)
    banner = {(1, 1): "Box", (1, 2): "Cpu", (53, 2): "2.40 GHz", (1, 3): "V1",
              (53, 3): "512 MB RAM"}
    for (column, row), text in banner.items():
        assert re.match(rf"{re.escape(text)}( |$)", screen_row(guest, row)[column:]), (text, row)
        assert screen_row(guest, row)[column - 1] == " "

    # The language question is highlighted first; Français is its second choice.
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"│ Français +│")
    move_to(guest, row_of(guest, r"│ Français"), background="cyan", columns=(34, 35, 36))
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"^   Continuer\b")
    guest.wait_for_screen(r"Choisir la Langue +<Français>")

    # The choice lasts: after a power cut the page speaks French from the start.
    guest.stop()
    ask_for_the_front_page(guest.variables)
    guest.start()
    # The key help, drawn last, is in French too.
    guest.wait_for_screen(r"Enter>=Choisir l'Entrée")
    guest.wait_for_screen(r"^   Continuer\b")
    choose(guest, r"► Boot Manager\b", r"take you to the Boot", first=7)
    guest.wait_for_screen(r"le Menu d'Option de Botte")
    choose(guest, r"UEFI Misc Device", r"PciRoot\(", first=4)

    # Linux reads the same tables and the same variable.
    assert reported_bytes(guest, "PlatformLang") == b"\x07\x00\x00\x00fr-FR\x00"
    tables = dmidecode_fields(reported(guest, "dmidecode"))
    assert tables[("System Information", "Product Name")] == ["Box"]
    assert tables[("Processor Information", "Version")] == ["Cpu"]
    assert tables[("Processor Information", "Current Speed")] == ["2400 MHz"]
    assert tables[("BIOS Information", "Version")] == ["V1"]
    sizes = tables[("Memory Array Mapped Address", "Range Size")]
    assert sum(int(size.removesuffix(" MB")) for size in sizes) == 512
    guest.wait_for_power_off()
