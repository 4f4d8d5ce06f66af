"""The console pages of the boot maintenance manager in QEMU: a console chosen on them is what the
variable flash holds and what the pages show after a restart, and another text mode for the set-up
asks for a reset."""

import re
import struct
from uuid import UUID

from harness.guest import Key
from harness.variables import read_variables
from test_setup_pages import choose

GLOBAL = UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")
# QEMU's second UART, which the firmware finds at 0x2F8 and numbers 1.
SECOND_PORT = ["-serial", "null"]


def serial_ports(path):
    """The UID of the serial port of each instance of a multi-instance device path."""
    ports, offset = [], 0
    while offset + 4 <= len(path):
        kind, subtype, length = struct.unpack_from("<BBH", path, offset)
        if (kind, subtype) == (2, 1) and path[offset + 4:offset + 8] == bytes.fromhex("d0410105"):
            ports.append(struct.unpack_from("<I", path, offset + 8)[0])
        if (kind, subtype) == (0x7F, 0xFF):
            break
        offset += length
    return ports


def open_front_page(guest):
    """The boot manager opens FrontDesk: the flash has nothing else to boot."""
    guest.wait_for_log(r"^\[Bds\]Booting UEFI FrontDesk$")
    guest.wait_for_screen(r"<Enter>=Select Entry")


def open_console_options(guest, arrow="►"):
    """Arrow is the goto mark as the terminal shows it: a terminal without UTF-8 shows ">"."""
    open_front_page(guest)
    choose(guest, rf"{arrow} Boot Maintenance Manager", r"This selection will", first=7)
    guest.wait_for_screen(r"Modify system boot")
    choose(guest, rf"{arrow} Console Options", r"Modify system console", first=4)
    guest.wait_for_screen(r"Console Output Mode Select")


def open_output_devices(guest):
    open_console_options(guest)
    choose(guest, r"► Console Output Device Select", r"Enable console device", first=4)
    guest.wait_for_screen(r"Serial\(0x1\)")
    guest.wait_for_screen(r"Commit Changes and Exit")


def test_a_console_output_deselected_on_the_page_stays_so_after_a_restart(boot):
    guest = boot("smm-no-shell", extra=SECOND_PORT)
    open_output_devices(guest)
    assert serial_ports(read_variables(guest.variables)[("ConOut", GLOBAL)].data) == [0, 1]
    choose(guest, r"Serial\(0x1\)", r"Serial\(0x1\)", first=4)
    guest.wait_for_screen(r"Serial\(0x1\)/U \[ \]")
    choose(guest, r"Commit Changes and Exit", r"Commit Changes and Exit", first=4)
    guest.wait_for_screen(r"Console Output Mode Select")
    guest.stop()
    assert serial_ports(read_variables(guest.variables)[("ConOut", GLOBAL)].data) == [0]

    guest.start()
    open_output_devices(guest)
    guest.wait_for_screen(r"Serial\(0x0\)/U \[X\]")
    guest.wait_for_screen(r"Serial\(0x1\)/U \[ \]")


def test_another_console_mode_asks_for_a_reset_that_only_enter_gives(boot):
    guest = boot("smm-no-shell")
    open_console_options(guest)
    choose(guest, r"► Console Output Mode Select", r"Select Console Output", first=4)
    guest.wait_for_screen(r"Set Console Output Mode +<80 x 25>")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"│ +80 x 50 +│")
    guest.type(Key.DOWN + Key.ENTER)
    guest.wait_for_screen(r"Set Console Output Mode +<80 x 50>")
    choose(guest, r"Commit Changes and Exit", r"Commit Changes and Exit", first=4)
    guest.wait_for_screen(r"Console Output Mode Select")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"Auto Boot Time-out")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"This selection will")
    choose(guest, r"^   Continue", r"Continue", first=7)
    guest.wait_for_console(r"Configuration changed\. Reset to apply it Now\.")
    guest.wait_for_console(r"Press ENTER to reset")
    for key in ("x", Key.ESCAPE, Key.DOWN):
        guest.type(key)
        # The reminder is drawn again for every key but Enter.
        guest.wait_for_console(r"Press ENTER to reset")
        assert "ResetSystem" not in guest.log
    guest.type(Key.ENTER)
    guest.wait_for_event("RESET")


def uart_baud_rates(path):
    """The baud rate of each UART node of a device path."""
    rates, offset = [], 0
    while offset + 4 <= len(path):
        kind, subtype, length = struct.unpack_from("<BBH", path, offset)
        if (kind, subtype) == (3, 14):
            rates.append(struct.unpack_from("<Q", path, offset + 8)[0])
        if (kind, subtype) == (0x7F, 0xFF):
            break
        offset += length
    return rates


def open_first_terminal(guest, arrow="►"):
    open_console_options(guest, arrow)
    choose(guest, rf"{arrow} COM Attribute Setup Page", r"Setup ComPort", first=4)
    guest.wait_for_screen(r"Serial\(0x0\)")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"Set COM Terminal Type")


def test_a_baud_rate_set_on_the_com_page_is_the_consoles_after_a_restart(boot):
    guest = boot("smm-no-shell")
    open_first_terminal(guest)
    guest.wait_for_screen(r"Set COM Baud Rate +<115200>")
    guest.type(Key.ENTER)
    guest.wait_for_screen(r"│ +57600 +│")
    guest.type(Key.DOWN + Key.ENTER)
    guest.wait_for_screen(r"Set COM Baud Rate +<57600>")
    choose(guest, r"Commit Changes and Exit", r"Commit Changes and Exit", first=4)
    guest.wait_for_screen(r"COM Attribute Setup Page")
    guest.stop()
    stored = read_variables(guest.variables)
    for name in ("ConIn", "ConOut", "ErrOut"):
        assert uart_baud_rates(stored[(name, GLOBAL)].data) == [57600], name

    # The port takes the setting, so the console still names it.
    guest.start()
    open_first_terminal(guest)
    guest.wait_for_screen(r"Set COM Baud Rate +<57600>")
    guest.stop()
    assert uart_baud_rates(read_variables(guest.variables)[("ConOut", GLOBAL)].data) == [57600]


VT_100 = UUID("DFA66065-B419-11D3-9A2D-0090273FC14D")


def terminal_types(path):
    """The GUID of each messaging vendor node of a device path."""
    types, offset = [], 0
    while offset + 4 <= len(path):
        kind, subtype, length = struct.unpack_from("<BBH", path, offset)
        if (kind, subtype, length) == (3, 10, 20):
            types.append(UUID(bytes_le=bytes(path[offset + 4:offset + 20])))
        if (kind, subtype) == (0x7F, 0xFF):
            break
        offset += length
    return types


def test_a_terminal_type_set_on_the_com_page_is_the_consoles_after_a_restart(boot):
    guest = boot("smm-no-shell")
    open_first_terminal(guest)
    choose(guest, r"Set COM Terminal Type +<VT_UTF8>", r"Set COM Terminal Type", first=4)
    guest.wait_for_screen(r"│ +VT_100 +│")
    guest.type(Key.UP + Key.UP + Key.ENTER)
    guest.wait_for_screen(r"Set COM Terminal Type +<VT_100>")
    choose(guest, r"Commit Changes and Exit", r"Commit Changes and Exit", first=4)
    guest.wait_for_screen(r"COM Attribute Setup Page")
    guest.stop()
    stored = read_variables(guest.variables)
    for name in ("ConIn", "ConOut", "ErrOut"):
        assert terminal_types(stored[(name, GLOBAL)].data) == [VT_100], name

    # The port's terminal is a VT100 now, which draws the pages in ASCII, and the console still
    # names it.
    guest.start()
    open_first_terminal(guest, arrow=">")
    guest.wait_for_screen(r"Set COM Terminal Type +<VT_100>")
    assert not re.search("[─│►▲▼]", guest.screen), guest.screen
    guest.stop()
    stored = read_variables(guest.variables)
    for name in ("ConIn", "ConOut", "ErrOut"):
        assert terminal_types(stored[(name, GLOBAL)].data) == [VT_100], name
