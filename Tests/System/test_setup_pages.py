"""Setup pages in QEMU, drawn by the display engine and read through a terminal emulator: a test
boot manager, or the firmware's own when the operating system asks for the set-up, opens the front
page, and the pages are used as a person would use them. Linux then judges what they left."""

import re
import subprocess
from uuid import UUID

import pytest

from harness.disk import make_disk, make_gpt_disk, virtio_disk
from harness.guest import Key
from harness.linux import linux_disk, report_linux, reported_bytes
from harness.variables import front_page_variables, read_variables

GLOBAL = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
PLATFORM_CONFIG = "7235C51C-0C80-4CAB-87AC-3B084A6304B1"
VGA = ["-device", "VGA,romfile="]


def rows(guest):
    return guest.screen.split("\n")


def row_of(guest, pattern):
    """The first row of the screen that matches."""
    return next(index for index, text in enumerate(rows(guest)) if re.search(pattern, text))


def highlighted_row(guest, background="black", first=3, last=18, columns=(3, 30)):
    """The menu row whose prompt, or a question's value, the engine shows highlighted; None while
    none is."""
    return next((row for row in range(first, last + 1) for column in columns
                 if guest.colours(column, row)[1] == background
                 and rows(guest)[row][column:].strip()), None)


def drawn(guest):
    """Whether the page is drawn whole: the engine clears the key help first and draws it last.
    A terminal without UTF-8 shows the arrows as "^v"."""
    help_rows = "".join(rows(guest)[-4:])
    return "↑↓=" in help_rows or "^v=" in help_rows


def highlight_when_drawn(guest, **where):
    return drawn(guest) and highlighted_row(guest, **where)


def move_to(guest, target, **where):
    """Presses down or up until the highlight reaches the row, waiting for each move to be drawn."""
    while (start := guest.wait_until(lambda: highlight_when_drawn(guest, **where),
                                     "a highlight")) != target:
        guest.type(Key.DOWN if start < target else Key.UP)
        guest.wait_until(lambda: highlight_when_drawn(guest, **where) not in (False, None, start),
                         f"the highlight to leave row {start}")


def choose(guest, prompt, help_text, **where):
    """Moves the highlight to the entry of that prompt, which its help confirms, and selects it.
    After a change of page, the prompt must be one that the page before lacks."""
    guest.wait_for_screen(prompt)
    guest.wait_until(lambda: drawn(guest), "the page to be drawn")
    move_to(guest, row_of(guest, prompt), **where)
    guest.wait_for_screen(help_text)
    guest.type(Key.ENTER)


def open_front_page(guest):
    """Waits for the front page that the test boot manager or the firmware's own opened."""
    guest.wait_for_log(r"^(SetupBoot: opening the front page|\[Bds\]Booting UEFI FrontDesk)$")
    guest.wait_for_screen(r"<Enter>=Select Entry")
    guest.wait_for_screen(r"This is the option")


def open_device_manager_page(guest, prompt, help_text):
    open_front_page(guest)
    choose(guest, r"► Device Manager", r"This selection will", first=7)
    guest.wait_for_screen(r"Esc=Exit")
    guest.wait_for_screen(r"Devices List")
    choose(guest, prompt, help_text, first=4)


def test_the_boot_manager_page_places_its_title_and_key_help(boot, tmp_path):
    # The disk gives the page a boot option to select.
    guest = boot("setup-smm", extra=virtio_disk(make_disk(tmp_path / "disk.img")))
    open_front_page(guest)
    choose(guest, r"► Boot Manager\b", r"take you to the Boot", first=7)
    guest.wait_for_screen(r"Device Path :")
    guest.wait_for_screen(r"<Enter>=Select Entry .*Esc=Exit")
    assert rows(guest)[1].index("Boot Manager") == 33
    assert rows(guest)[22].index("<Enter>=Select Entry") == 26
    assert rows(guest)[22].index("Esc=Exit") == 52


def test_an_edited_time_out_is_marked_and_saved_on_f10(boot):
    guest = boot("setup-smm")
    open_front_page(guest)
    choose(guest, r"► Boot Maintenance Manager", r"This selection will", first=7)
    guest.wait_for_screen(r"Modify system boot")
    choose(guest, r"Auto Boot Time-out", r"Range: 0 to 65535", first=4)
    guest.type("7" + Key.ENTER)
    guest.wait_for_screen(r"Configuration changed")
    guest.wait_for_screen(r"F10=Save")
    assert rows(guest)[24].index("Configuration changed") == 52
    guest.type(Key.F10)
    guest.wait_for_screen(r"Save configuration changes\?")
    guest.wait_for_screen(r"Press 'Y' to confirm, 'N'/'ESC' to ignore\.")
    guest.type("Y")
    guest.wait_for_screen(r"Auto Boot Time-out +\[7\]")
    guest.wait_until(lambda: "Configuration changed" not in guest.screen, "the mark to go")
    guest.stop()
    assert read_variables(guest.variables)[("Timeout", UUID(GLOBAL))].data == b"\x07\x00"


def test_a_committed_resolution_is_stored_and_shown_after_a_restart(boot):
    guest = boot("setup-smm", extra=VGA)
    open_device_manager_page(guest, r"► QUAB Platform Configuration", r"Change various QUAB")
    guest.wait_for_screen(r"Unset")
    guest.wait_for_screen(r"You can specify a new")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"│ +800x600 +│")
    move_to(guest, row_of(guest, r"│ +800x600 "), background="cyan", columns=(32, 33, 34))
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"<800x600>")
    choose(guest, r"Commit Changes and Exit", r"<800x600>", first=4)
    guest.wait_for_screen(r"Devices List")
    guest.wait_for_screen(r"Devices List")
    guest.stop()
    stored = read_variables(guest.variables)[("PlatformConfig", UUID(PLATFORM_CONFIG))]
    assert stored.data == bytes.fromhex("2003000058020000")

    guest.start()
    open_device_manager_page(guest, r"► QUAB Platform Configuration", r"Change various QUAB")
    guest.wait_for_screen(r"Preferred Resolution at +800x600")
    assert "Unset" not in guest.screen


def create_ram_disk_from_file(guest, volume):
    """From the RAM disk page: "Create from file" with ramdisk.img on the first volume that the
    explorer lists, then back to the front page."""
    choose(guest, r"► Create from file", r"from a given file", first=4)
    # The file explorer lists the volumes, then the files of the one chosen.
    guest.wait_for_screen(volume)
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"ramdisk\.img")
    choose(guest, r"ramdisk\.img", r"ramdisk\.img", first=4)
    guest.wait_for_screen(r"RAM Disk 0:")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"Devices List")
    guest.type(Key.ESCAPE)


def test_a_ram_disk_is_created_from_a_file_on_the_boot_disk(boot, tmp_path):
    inner = make_disk(tmp_path / "inner.img", {"hello.txt": b"from the page"}, megabytes=2)
    disk = make_disk(tmp_path / "disk.img", {"ramdisk.img": inner.read_bytes()}, megabytes=16)
    guest = boot("setup-smm", extra=virtio_disk(disk))
    open_device_manager_page(guest, r"► RAM Disk Configuration", r"Press <Enter> to")
    guest.wait_for_screen(r"Specifies type of")
    create_ram_disk_from_file(guest, r"NO VOLUME LABEL|CORVAT|\[")
    # The front page comes back with the highlight where it was.
    guest.wait_for_screen(r"This selection will")
    choose(guest, r"^   Continue", r"Continue", first=7)
    guest.wait_for_log(r"^SetupBoot: done$")
    assert "SetupBoot: 2 file systems" in guest.log
    assert "SetupBoot: hello.txt says from the page" in guest.log


# Three boots: reset -fwui asks for the front page; the shell booted from its boot manager page
# reads the RAM disk made there, then resets; the next boot goes by the boot order again.
FWUI = (b"@echo -off\r\n"
        b"fs0:\r\n"
        b"if exist twice.txt then\r\n"
        b"  echo third-boot\r\n"
        b"  goto end\r\n"
        b"endif\r\n"
        b"if exist once.txt then\r\n"
        b"  type fs1:\\hello.txt\r\n"
        b"  echo twice >a twice.txt\r\n"
        b"  reset\r\n"
        b"endif\r\n"
        b"echo once >a once.txt\r\n"
        b"reset -fwui\r\n"
        b":end\r\n")


def test_reset_fwui_opens_the_front_page_once_and_the_shell_reads_its_ram_disk(boot, tmp_path):
    inner = make_disk(tmp_path / "inner.img", {"hello.txt": b"from the page"}, megabytes=2)
    disk = make_gpt_disk(tmp_path / "disk.img",
                         {"startup.nsh": FWUI, "ramdisk.img": inner.read_bytes()}, megabytes=16)
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_log(r"^\[Bds\] Booting Boot Manager Menu\.$")
    guest.wait_for_screen(r"This is the option")
    choose(guest, r"► Device Manager", r"This selection will", first=7)
    guest.wait_for_screen(r"Devices List")
    choose(guest, r"► RAM Disk Configuration", r"Press <Enter> to", first=4)
    guest.wait_for_screen(r"Specifies type of")
    create_ram_disk_from_file(guest, r"NO VOLUME LABEL")
    guest.wait_for_screen(r"This selection will")
    choose(guest, r"► Boot Manager\b", r"take you to the Boot", first=7)
    guest.wait_for_screen(r"Device Path :")
    choose(guest, r"^   UEFI Shell", r"Device Path :", first=4)
    # The shell lists the RAM disk's file system beside the disk's, and type reads its file.
    guest.wait_for_console(r"\r\n {10}VirtualDisk\(0x[0-9A-F]+,0x[0-9A-F]+,0\)\r\n")
    guest.wait_for_console(r"from the page")
    guest.wait_for_console(r"third-boot")
    log = guest.log
    assert log.count("[Bds] Booting Boot Manager Menu.") == 1
    assert log.count("[Bds]Booting UEFI FrontDesk") == 1
    assert "ASSERT" not in log


def test_a_controller_that_needs_a_repair_is_repaired_from_its_page(boot):
    guest = boot("setup-smm")
    open_device_manager_page(guest, r"► Driver Health Manager", r"List all the Driver")
    guest.wait_for_screen(r"Sick Driver +Sick Controller +Repair Required\.")
    guest.type(Key.ENTER)
    guest.wait_for_log(r"^QuestionId = 3$")
    guest.wait_for_log(r"^SickDriver: repaired$")
    guest.wait_for_screen(r"Sick Driver .* Healthy\.")
    assert "Repair Required" not in guest.screen



def test_a_network_port_is_reached_through_its_mac_address(boot):
    guest = boot("setup-smm")
    open_device_manager_page(guest, r"► Network Device List", r"Select the network")
    # The two ports' pages are not listed on the device manager page itself.
    assert "Port One" not in guest.screen and "Port Two" not in guest.screen
    guest.wait_for_screen(r"► MAC:52:54:00:12:34:57")
    choose(guest, r"► MAC:52:54:00:12:34:56", r"Network Device", first=4)
    guest.wait_for_screen(r"Network Device MAC:52:54:00:12:34:56")
    guest.wait_for_screen(r"► Port One Settings")
    guest.wait_for_screen(r"Settings of port one")
    assert "Port Two" not in guest.screen
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Port one page")


SPA_RANGE_LENGTH = 56
NVDIMM = dict(machine="q35,nvdimm=on", memory="512,slots=2,maxmem=1G",
              extra=["-object", "memory-backend-ram,id=nvmem,size=16M",
                     "-device", "nvdimm,memdev=nvmem,id=nv0"])


@pytest.mark.parametrize("nvdimm", [False, True], ids=["new NFIT", "QEMU's NFIT"])
def test_a_reserved_raw_disk_made_on_the_page_is_in_the_nfit_that_linux_finds(boot, grub, tmp_path,
                                                                             nvdimm):
    disk = linux_disk(tmp_path / "linux.img", grub, report_linux())
    variables = front_page_variables(tmp_path / "vars.bin")
    options = dict(NVDIMM) if nvdimm else {}
    extra = [*virtio_disk(disk), *options.pop("extra", [])]
    guest = boot("smm", variables=variables, extra=extra, **options)
    open_device_manager_page(guest, r"► RAM Disk Configuration", r"Press <Enter> to")
    guest.wait_for_screen(r"Specifies type of")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"│ Reserved +│")
    move_to(guest, row_of(guest, r"│ Reserved "), background="cyan", columns=(29, 30, 31))
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"<Reserved>")
    choose(guest, r"► Create raw", r"Create a raw RAM", first=4)
    guest.wait_for_screen(r"The valid RAM disk")
    guest.type(Key.ENTER + "100000" + Key.ENTER)
    guest.wait_for_screen(r"\[100000\]")
    choose(guest, r"Create & Exit", r"Create a new RAM", first=4)
    # The range may be wrapped onto the next line.
    start, end = (int(value, 16) for value in guest.wait_for_screen(
        r"RAM Disk 0:[\s\S]*?\[0x(\w+), 0x(\w+)\]").groups())
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"Devices List")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"This selection will")
    choose(guest, r"► Boot Manager\b", r"take you to the Boot", first=7)
    guest.wait_for_screen(r"UEFI Misc Device")
    choose(guest, r"UEFI Misc Device", r"PciRoot\(", first=4)

    table = reported_bytes(guest, "NFIT")
    assert sum(table) & 0xFF == 0
    (tmp_path / "NFIT.bin").write_bytes(table)
    subprocess.run(["iasl", "-d", "NFIT.bin"], cwd=tmp_path, check=True, capture_output=True)
    nfit = (tmp_path / "NFIT.dsl").read_text()
    assert f"Table Length : {len(table):08X}" in nfit
    assert f"Address Range Base : {start:016X}" in nfit
    assert end + 1 - start == 0x100000
    assert f"Address Range Length : {end + 1 - start:016X}" in nfit
    if nvdimm:
        assert "RamDiskPublishNfit: A NFIT is already exist in the ACPI Table." in guest.log
        # QEMU's structures stay, and the RAM disk's range follows them.
        ranges = re.findall(r"^\[(\w+)h .*Subtable Type : 0000", nfit, re.M)
        assert int(ranges[-1], 16) == len(table) - SPA_RANGE_LENGTH
    else:
        assert "RamDiskPublishNfit: No NFIT is in the ACPI Table, will create one." in guest.log
        assert len(table) == 0x60
        assert '"DRAVO "' in nfit
