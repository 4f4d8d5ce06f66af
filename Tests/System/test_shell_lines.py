"""Command lines at the shell's prompt and in startup.nsh: images with their arguments and status,
redirection into files that mtools reads and fsck.fat checks, the countdown, completion and the
history."""

import re
import subprocess

from harness.disk import make_disk, make_gpt_disk, read_from_disk, virtio_disk
from harness.guest import Key
from harness.paths import image

PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.
STARTUP = (b"fs0:\r\n"
           b"t.efi \"two words\"\r\n"
           b"t.efi %lasterror% > u.txt\r\n"
           b"t.efi hi >a a.txt\r\n")


def child_output(argument):
    """What the test program prints when the shell gives it one argument; the nested shell that
    it starts writes its banner in between."""
    start = f"ShellChild: Argv[0] = FS0:\\t.efi\r\nShellChild: Argv[1] = {argument}\r\n"
    return start, "ShellChild: Execute Success, the line Success\r\n"


def test_startup_script_runs_images_and_redirects_their_output(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img",
                         {"startup.nsh": STARTUP, "t.efi": image("ShellChild")})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^UEFI Interactive Shell v2\.2$")
    guest.wait_for_screen(r"^Corvat$")
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    # The program sees its words, and runs a nested shell with a banner of its own; the banners of
    # the next two go into the files.
    guest.wait_for_console(r"ShellChild: Argv\[1\] = two words")
    guest.wait_for_screen(r"FS0:\\> t\.efi hi >a a\.txt")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    assert guest.console.count("UEFI Interactive Shell v2.2") == 2

    guest.stop()
    partition = f"{disk}@@{PARTITION}"
    # Its status became lasterror; its output went into the files, UCS-2 with the tag and ASCII.
    unicode = read_from_disk(partition, "u.txt")
    assert unicode.startswith(b"\xff\xfe")
    ascii = read_from_disk(partition, "a.txt").decode("ascii")
    for text, argument in ((unicode[2:].decode("utf-16-le"), "0x3"), (ascii, "hi")):
        start, end = child_output(argument)
        assert text.startswith(start) and text.endswith(end)
        assert "\r\nUEFI Interactive Shell v2.2\r\n" in text
    volume = tmp_path / "volume.img"
    with open(disk, "rb") as whole, open(volume, "wb") as alone:
        whole.seek(PARTITION)
        alone.write(whole.read())
    subprocess.run(["/usr/sbin/fsck.fat", "-n", str(volume)], check=True, stdout=subprocess.PIPE)
    assert "ASSERT" not in guest.log


def test_escape_skips_the_script_and_the_prompt_completes_and_recalls(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img",
                         {"startup.nsh": STARTUP, "t.efi": image("ShellChild")})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"^Shell>\s*$")
    assert "ShellChild:" not in guest.console

    guest.type("fs0:\r")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    # Tab completes the name that the word begins; the line then runs and enters the history.
    guest.type("sta\t")
    guest.wait_for_screen(r"^FS0:\\> startup\.nsh$")
    guest.type("\r")
    guest.wait_for_screen(r"(?s)FS0:\\> t\.efi hi >a a\.txt\n^FS0:\\>\s*$")
    guest.type(Key.UP)
    guest.wait_for_screen(r"(?s)a\.txt.*^FS0:\\> startup\.nsh$")
    assert "ASSERT" not in guest.log


def grub_with_exit(grub, folder):
    """The harness's GRUB, made again with the module that holds exit."""
    root = grub.parent / "root"
    target = folder / "grubx64.efi"
    subprocess.run([root / "usr/bin/grub-mkimage", "-d", root / "usr/lib/grub/x86_64-efi",
                    "-O", "x86_64-efi", "-o", target, "-p", "/EFI/BOOT", "part_gpt", "fat",
                    "normal", "minicmd"], check=True)
    return target


def test_the_prompt_starts_linux_with_its_options_and_grub_returns(boot, tmp_path, grub, linux):
    kernel, initramfs = linux
    disk = make_gpt_disk(tmp_path / "disk.img", {
        "vmlinuz": kernel, "initrd.img": initramfs,
        "grubx64.efi": grub_with_exit(grub, tmp_path)}, megabytes=96)
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"^Shell>\s*$")
    guest.type("fs0:\r")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    # GRUB gives up its own prompt again with exit.
    guest.type("grubx64.efi\r")
    guest.wait_for_screen(r"grub>")
    guest.type("exit\r")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    guest.type("vmlinuz console=ttyS0 initrd=\\initrd.img mark=7\r")
    guest.wait_for_console(r"corvat: init is running")
    guest.wait_for_console(r"initrd=\\initrd\.img mark=7")


def test_page_break_asks_after_a_screen_and_ctrl_c_stops_an_endless_script(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"loop.nsh": b":top\r\ngoto top\r\n"})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"^Shell>\s*$")
    guest.type("help -b\r")
    guest.wait_for_screen(r"Press ENTER to continue or 'Q' break:")
    guest.type("q")
    guest.wait_for_screen(r"^Shell>\s*$")
    # Byte 3 is Ctrl-C on the serial console; the script stops after the line it is at.
    guest.type("fs0:\r")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    guest.type("loop.nsh\r")
    guest.wait_for_screen(r"FS0:\\> goto top")
    guest.type("\x03")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    assert "ASSERT" not in guest.log


def test_echo_writes_unicode_and_ascii_files_that_mtools_reads(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": b"fs0:\r\necho hi > u.txt\r\n"
                                                                 b"echo hi >a a.txt\r\n"})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"FS0:\\> echo hi >a a\.txt\n^FS0:\\>\s*$")
    guest.stop()
    partition = f"{disk}@@{PARTITION}"
    assert read_from_disk(partition, "u.txt") == bytes.fromhex("FFFE680069000D000A00")
    assert read_from_disk(partition, "a.txt") == b"hi\r\n"
    volume = tmp_path / "volume.img"
    with open(disk, "rb") as whole, open(volume, "wb") as alone:
        whole.seek(PARTITION)
        alone.write(whole.read())
    subprocess.run(["/usr/sbin/fsck.fat", "-n", str(volume)], check=True, stdout=subprocess.PIPE)


def _plain(console):
    """The serial output without escape sequences and line ends, so that wrapped lines join."""
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r|\n", "", console)


def test_a_pasted_line_and_keys_typed_during_a_command_all_arrive(boot):
    guest = boot("smm")
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"^Shell>\s*$")
    # 200 characters at once, as a terminal pastes them.
    pasted = "".join(chr(ord("a") + index % 26) + str(index % 10) for index in range(98))
    guest.type(f"echo {pasted}\r")
    # The line as typed, then as echo prints it.
    guest.wait_until(lambda: _plain(guest.console).count(pasted) == 2, "the pasted line, twice")
    # Typed while the shell stalls, and read once the prompt is back.
    guest.type("stall 2000000\r")
    guest.wait_for_console(r"stall 2000000")
    typed = "".join(chr(ord("A") + index % 26) for index in range(70))
    guest.type(f"echo {typed}\r")
    guest.wait_until(lambda: _plain(guest.console).count(typed) == 2, "the typed line, twice")
    assert "ASSERT" not in guest.log


def test_output_that_fills_the_volume_fails_the_command(boot, tmp_path):
    # The UCS-2 text of the file takes twice its size, more than the volume has left. The file
    # that was there keeps what fitted; the one that the command made goes again.
    big = b"0123456789abcdef" * 25_000
    disk = make_disk(tmp_path / "disk.img", {"big": big, "out": b"old"}, megabytes=1)
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"^Shell>\s*$")
    guest.type("fs0:\r")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    for target in ("new", "out"):
        guest.type(f"type -a big > {target}\r")
        guest.wait_for_screen(r"^Unable to redirect file\.\n^Command Error Status: Volume Full\n"
                              r"^FS0:\\>\s*$")
        guest.type("echo %lasterror%\r")
        guest.wait_for_screen(r"^0xB\n^FS0:\\>\s*$")
        guest.type("cls\r")
        guest.wait_for_screen(r"\A\s*FS0:\\>\s*$")
    guest.stop()
    kept = read_from_disk(disk, "out")
    assert 0 < len(kept) < 2 * len(big)
    assert kept[2:].decode("utf-16-le") == big[:len(kept) // 2 - 1].decode()
    listing = subprocess.run(["mdir", "-b", "-i", disk, "::"], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
    assert sorted(name.rsplit("/", 1)[-1] for name in listing.split()) == ["big", "out"]
    assert "ASSERT" not in guest.log


def test_a_set_variable_outlives_a_restart_and_a_volatile_one_does_not(boot):
    guest = boot("smm")
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"^Shell>\s*$")
    guest.type("set keep 42\r")
    guest.wait_for_screen(r"^Shell> set keep 42\n^Shell>\s*$")
    guest.type("set -v gone 1\r")
    guest.wait_for_screen(r"^Shell> set -v gone 1\n^Shell>\s*$")
    guest.restart()
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"^Shell>\s*$")
    guest.type("set keep\r")
    guest.wait_for_screen(r"^    keep = 42$")
    guest.type("set gone\r")
    guest.wait_for_screen(r"not defined")
    guest.stop()
    # A record header ends with the vendor GUID, whose bytes begin 5A EF 8D 15; the name follows,
    # then the value in UCS-2 without an end.
    record = re.escape("keep\0".encode("utf-16-le") + "42".encode("utf-16-le"))
    assert re.search(rb"\x5a\xef\x8d\x15.{12}" + record, guest.variables.read_bytes(), re.S)
