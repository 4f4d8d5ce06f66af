"""FrontDesk: the boot manager opens it from the flash when nothing boots, and it comes back."""

import re

import pytest


# Only builds without variables: the smm build keeps its boot options, and boots the stored Shell
# first. The third build of FrontDesk, which neither firmware carries, runs in the plain one's place.
@pytest.mark.parametrize("flash", ["plain", "frontdesk-bare"])
def test_the_front_page_opens_when_nothing_boots_and_returns(boot, flash):
    guest = boot(flash, machine="pc", smm=False,
                 extra=["-smbios", "type=1,product=Box", "-smbios", "type=4,version=Cpu"])
    guest.wait_for_log(r"^\[Bds\]Booting UEFI FrontDesk$")
    guest.wait_for_log(r"^Loading driver at \w+ EntryPoint=\w+ FrontDesk\.elf$")
    guest.wait_for_log(r"^\[Bds\] Nothing was booted, and the front page has returned: halting$")
    # It took down what it set up, and said it succeeded.
    after = guest.log[guest.log.index("FrontDesk.elf"):]
    assert re.search(r"^Image Return Status = Success$", after, re.M)
