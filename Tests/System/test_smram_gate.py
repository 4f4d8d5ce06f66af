"""SmramGatePei on q35: TSEG at the top of low RAM, and the access PPI through its states."""

import pytest

TSEG = 0x20000000 - 0x1000000  # 512 MiB of RAM, and the 16 MiB of TSEG that QEMU offers.


@pytest.fixture(scope="module")
def guest(shared_boot):
    guest = shared_boot("smram-gate", smm=True)
    guest.wait_for_log(r"SmramProbe: done\n")
    return guest


def test_the_map_has_two_ranges_and_the_hob_names_the_first(guest):
    assert "SmramProbe: map Success, 64 bytes\n" in guest.log
    assert f"SmramProbe: range at {TSEG:X} size 1000 seen at {TSEG:X} state 1A\n" in guest.log
    assert (f"SmramProbe: range at {TSEG + 0x1000:X} size FFF000 seen at {TSEG + 0x1000:X} "
            "state A\n") in guest.log
    assert f"SmramProbe: HOB names {TSEG:X}\n" in guest.log


def test_open_close_and_lock_follow_the_chipset(guest):
    expected = ["open Success open 1 locked 0", "lock while open Device Error open 1 locked 0",
                "close Success open 0 locked 0", "lock Success open 0 locked 1",
                "open after lock Device Error open 0 locked 1"]
    for line in expected:
        assert f"SmramProbe: {line}\n" in guest.log


def test_closed_smram_is_hidden_from_outside(guest):
    for address in (TSEG, TSEG + 0xFFFFFC):
        assert guest.monitor(f"xp /1wx {address:#x}").split()[-1] == "0xffffffff"
    assert guest.monitor(f"xp /1wx {TSEG - 4:#x}").split()[-1] != "0xffffffff"
