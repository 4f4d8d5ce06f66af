"""FrontDesk: the boot manager opens it from the flash when nothing boots, the display engine draws
the front page, and once the user has chosen Continue it comes back."""

import re

import pytest

from harness.guest import Key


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
    # The banner holds the SMBIOS strings; the footer's help lies where the engine puts it.
    assert re.search(r"^ Box", guest.screen, re.M)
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
    guest.wait_for_log(r"^\[Bds\] Nothing was booted, and the front page has returned: halting$")
    # It took down what it set up, and said it succeeded.
    after = guest.log[guest.log.index("FrontDesk.elf"):]
    assert re.search(r"^Image Return Status = Success$", after, re.M)
