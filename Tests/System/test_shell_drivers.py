"""The shell's driver and device commands on a running firmware: a test driver loaded from disk
is diagnosed, disconnected, connected and unloaded; the HII package lists go out to a file and
back; and the shell keeps its console when every driver is disconnected and reconnected."""

import re
import struct

from harness.disk import make_gpt_disk, read_from_disk, virtio_disk
from harness.paths import image

PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.

STARTUP = (b"@echo -off\r\n"
           b"fs0:\r\n"
           b"load cfgdrv.efi\r\n"
           b"echo ready\r\n")


def _run(guest, line, pattern):
    """Types line on a clear screen and waits for pattern; gives the match."""
    guest.type("cls\r")
    guest.wait_for_screen(r"\A\s*FS0:\\>\s*\Z")
    guest.type(line + "\r")
    return guest.wait_for_screen(pattern)


def test_a_loaded_driver_is_diagnosed_reconnected_and_unloaded(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": STARTUP,
                                                 "cfgdrv.efi": image("ConfigDriver")})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^ready\s*$")
    guest.wait_for_log(r"ConfigDriver: started")

    driver = _run(guest, "dh -p DriverDiagnostics2",
                  r"Handle dump by protocol 'DriverDiagnostics2'\n([0-9A-F]{2}): ")[1]
    controller = _run(guest, f"dh -d {driver}",
                      r"Ctrl\[([0-9A-F]{2})\]\s+: Config Test Controller")[1]
    _run(guest, "drivers", rf"^{driver} 00000010 B X X  1  1 Config Test Driver\s+\\cfgdrv\.efi$")

    _run(guest, f"drvdiag -s {driver}",
         rf"^DrvDiag - \({driver},{controller},00\) Result Success\.$")
    guest.wait_for_log(r"ConfigDriver: diagnostics 2 type 0 en-US")
    _run(guest, f"drvcfg -f 1 {driver} {controller}",
         r"^Driver\[" + driver + r"\]  Ctrl\[" + controller + r"\]  Lang\[en-US;en\]"
         r"    Driver Configuration - Defaults forced\.\s+Action Required is None$")
    guest.wait_for_log(r"ConfigDriver: defaults 2 type 1")

    _run(guest, f"disconnect {controller} {driver}",
         rf"^Disconnect - \({controller},{driver},00\) Result Success\.$")
    guest.wait_for_log(r"ConfigDriver: stopped")
    _run(guest, f"connect {controller} {driver}",
         rf"^Connect - Handle \[{controller}\] Result Success\.$")
    guest.wait_for_log(r"ConfigDriver: started")

    _run(guest, "devtree > tree.txt", r"^FS0:\\> devtree > tree.txt\n+FS0:\\>")
    _run(guest, "devices -sfo > devices.txt", r"^FS0:\\> devices -sfo > devices.txt\n+FS0:\\>")
    _run(guest, f"openinfo {controller}",
         rf"(?s)Handle {controller} .*^  Drv\[{driver}\] Ctrl\[{controller}\] Cnt\(01\) Driver ")
    _run(guest, f"unload -n {driver}", rf"^Unload - Handle \[{driver}\] Result Success\.$")
    guest.wait_for_log(r"ConfigDriver: unloaded")
    _run(guest, f"dh {driver}", rf"^dh: Handle - '{driver}' not found$")
    assert "ASSERT" not in guest.log
    guest.stop()
    partition = f"{disk}@@{PARTITION}"
    tree = read_from_disk(partition, "tree.txt").decode("utf-16")
    # The child stands two blanks further in than its controller, right below it.
    assert re.search(rf"^ Ctrl\[{controller}\] Config Test Controller\r\n"
                     rf"   Ctrl\[[0-9A-F]{{2}}\] Config Test Child\r$", tree, re.MULTILINE), tree
    devices = read_from_disk(partition, "devices.txt").decode("utf-16")
    assert devices.startswith("ShellCommand,\"devices\"\r\n")
    assert f'DevicesInfo,"{int(controller, 16):X}","R","Y","Y","0","1","1","Config Test Controller"' \
        in devices, devices


def _package_lists(data):
    """The lengths of the package lists of an exported file, each checked to end its packages."""
    lengths, offset = [], 0
    while offset < len(data):
        (length,) = struct.unpack_from("<I", data, offset + 16)
        assert length >= 20
        lengths.append(length)
        offset += length
    return lengths


def test_the_package_lists_go_out_to_a_file_and_back(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": b"@echo -off\r\nfs0:\r\n"
                                                                b"echo ready\r\n"})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^ready\s*$")
    _run(guest, "drvcfg -o all.bin", r"^DrvCfg - operation complete\.$")
    _run(guest, "drvcfg -o all.bin", r"^drvcfg: File already exists - 'all.bin'$")
    _run(guest, "drvcfg -i all.bin", r"(?s)successfully updated from file.*"
                                     r"^DrvCfg - operation complete\.$")
    assert "ASSERT" not in guest.log
    guest.stop()
    data = read_from_disk(f"{disk}@@{PARTITION}", "all.bin")
    lengths = _package_lists(data)
    assert len(lengths) > 1 and sum(lengths) == len(data)


def test_the_console_outlasts_disconnecting_and_reconnecting_everything(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": b"@echo -off\r\nfs0:\r\n"
                                                                b"echo ready\r\n"})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^ready\s*$")
    guest.wait_for_console(r"ready")
    # Keys typed while the consoles restart are lost, and the terminal that starts again clears
    # the screen: each line waits in the serial output for the prompt that follows it.
    for line in ("disconnect -r", "echo after-disconnect", "reconnect -r", "echo after-reconnect"):
        guest.type(line + "\r")
        guest.wait_for_console(re.escape(line))
        guest.wait_for_console(r"FS0:\\>")
    guest.wait_for_screen(r"^after-reconnect\s*$")
    # The disk is back: a fresh map finds its file system.
    guest.type("map -r\r")
    guest.wait_for_screen(r"FS0: Alias")
    guest.type("ls fs0:\\\r")
    guest.wait_for_screen(r"startup\.nsh")
    assert not re.search(r"ASSERT|Exception", guest.log)
