"""smbiosview in the guest over the tables that the firmware publishes from QEMU's."""


def _run(guest, line, pattern):
    guest.type("cls\r")
    guest.wait_until(lambda: "cls" not in guest.screen, "a clear screen")
    guest.type(line + "\r")
    return guest.wait_for_screen(pattern)


def test_smbiosview_shows_qemus_system_information_and_counts_the_firmwares_own(boot):
    guest = boot("shell", smm=True,
                 extra=["-smbios", "type=1,manufacturer=Acme,serial=S123",
                        "-uuid", "00112233-4455-6677-8899-aabbccddeeff"])
    guest.wait_for_screen(r"^Shell>\s*$")
    _run(guest, "smbiosview -t 1", r"^SerialNumber: S123\s*$")
    assert "Manufacturer: Acme" in guest.screen
    # QEMU's seven structures, the firmware's type 0 and the end structure.
    _run(guest, "smbiosview -s",
         r"^Index=0009   Type=127   Handle=0xFEFF   Offset=0x[0-9A-F]{4}   Length=0x0006\s*$")
    _run(guest, "smbiosview -t 4", r"^ThreadCount: \d+\s*$")
    assert "CoreCount2" not in guest.screen
    assert "ASSERT" not in guest.log
