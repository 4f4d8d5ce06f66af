"""The shell's debug commands in the guest: memory, ports and PCI, variables kept on flash,
compression and comparison of files, disks, and option ROMs."""


def test_the_debug_set_is_registered_with_its_profile_and_alias(boot):
    guest = boot("shell", smm=True)
    guest.wait_for_screen(r"^Shell>$")
    guest.type("echo %profiles%\r")
    guest.wait_for_screen(r"^;?Debug1;?\s*$")
    guest.type("alias mem\r")
    guest.wait_for_screen(r"^\s+mem:dmem\s*$")
    assert "ASSERT" not in guest.log
