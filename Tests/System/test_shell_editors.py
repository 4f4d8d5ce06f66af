"""The text and hex editors in the guest, judged by mtools, fsck.fat, the disk image and the
monitor."""

import subprocess

from harness import virtio_disk
from harness.disk import make_gpt_disk, read_from_disk
from harness.guest import Key

PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.

F2, F3, F4, F5, F6, F7 = "\x1b[12~", "\x1b[13~", "\x1b[14~", "\x1b[15~", "\x1b[17~", "\x1b[18~"


def _shell_on(boot, tmp_path, files, disk=None, extra=()):
    """A shell at FS0:, on a disk with files (or the disk given); returns the guest and the disk."""
    disk = disk or make_gpt_disk(tmp_path / "disk.img", files)
    guest = boot("smm", extra=[*virtio_disk(disk), *extra])
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"^Shell>\s*$")
    guest.type("fs0:\r")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    return guest, disk


def _leave(guest):
    """Quits the editor and waits for the prompt."""
    guest.type("\x11")
    guest.wait_for_screen(r"^FS0:\\>\s*$")


def _fsck(disk, tmp_path):
    volume = tmp_path / "volume.img"
    with open(disk, "rb") as whole, open(volume, "wb") as alone:
        whole.seek(PARTITION)
        alone.write(whole.read())
    subprocess.run(["/usr/sbin/fsck.fat", "-n", str(volume)], check=True, stdout=subprocess.PIPE)


def test_edit_writes_a_new_file_in_ucs2(boot, tmp_path):
    guest, disk = _shell_on(boot, tmp_path, {"keep.txt": b"x"})
    guest.type("edit new.txt\r")
    guest.wait_for_screen(r"(?m)\A\s*UEFI EDIT new\.txt\s+UNICODE")
    guest.wait_until(lambda: guest.screen.splitlines()[-1].rstrip().endswith(
        "|INS|   Help: Ctrl-E"), "the status bar")
    guest.type("a\rb")
    guest.wait_for_screen(r"^b\s*$")
    guest.type(F2)
    guest.wait_for_screen(r"File to Save: \[new\.txt\]")
    guest.type("\r")
    guest.wait_for_screen(r"2 Lines Written")
    _leave(guest)
    guest.stop()
    assert read_from_disk(f"{disk}@@{PARTITION}", "new.txt") == bytes.fromhex("FFFE 6100 0D00 0A00 6200")
    _fsck(disk, tmp_path)


def test_edit_takes_a_ctrl_s_typed_while_it_draws(boot, tmp_path):
    """With one instruction a microsecond the first drawing spans many key reads on any host, and
    the keys typed as the screen clears reach the editor, Ctrl-S among them."""
    guest, disk = _shell_on(boot, tmp_path, {"keep.txt": b"x"}, extra=["-icount", "shift=10"])
    typed = len(guest.console)
    guest.type("edit new.txt\r")
    guest.wait_until(lambda: "\x1b[2J" in guest.console[typed:], "the editor's first drawing")
    guest.type("a\x13")
    guest.wait_for_screen(r"File to Save: \[new\.txt\]")
    guest.type("\r")
    guest.wait_for_screen(r"1 Lines Written")
    _leave(guest)
    guest.stop()
    assert read_from_disk(f"{disk}@@{PARTITION}", "new.txt") == bytes.fromhex("FFFE 6100")


def test_edit_keeps_each_line_ending_and_changes_one_byte(boot, tmp_path):
    original = b"one\r\ntwo\nthree\rfour\n\rfive"
    guest, disk = _shell_on(boot, tmp_path, {"mixed.txt": original})
    guest.type("edit mixed.txt\r")
    guest.wait_for_screen(r"5 Lines Read")
    guest.type(Key.DOWN + Key.DELETE + "T")
    guest.wait_for_screen(r"^Two\s*$")
    guest.type("\x13\r")
    guest.wait_for_screen(r"5 Lines Written")
    _leave(guest)
    guest.stop()
    saved = read_from_disk(f"{disk}@@{PARTITION}", "mixed.txt")
    assert len(saved) == len(original)
    assert [i for i, (a, b) in enumerate(zip(saved, original)) if a != b] == [5]
    assert saved[5:6] == b"T"


def test_edit_replaces_all_and_leaves_no_scratch_file(boot, tmp_path):
    guest, disk = _shell_on(boot, tmp_path, {"a.txt": b"aaa"})
    guest.type("edit a.txt\r")
    guest.wait_for_screen(r"1 Lines Read")
    guest.type(F5)
    guest.wait_for_screen(r"Enter Search String:")
    guest.type("a\r")
    guest.wait_for_screen(r"Replace With:")
    guest.type("aa\r")
    guest.wait_for_screen(r"Replace \(Yes/No/All/Cancel\) \?")
    guest.type("a")
    guest.wait_for_screen(r"^aaaaaa\s*$")
    guest.type(F2 + "\r")
    guest.wait_for_screen(r"1 Lines Written")
    _leave(guest)
    guest.stop()
    assert read_from_disk(f"{disk}@@{PARTITION}", "a.txt") == b"aaaaaa"
    listing = subprocess.run(["mdir", "-b", "-i", f"{disk}@@{PARTITION}", "::"], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    assert sorted(name.rsplit("/", 1)[-1] for name in listing.split()) == ["a.txt"]
    _fsck(disk, tmp_path)


def test_hexedit_moves_a_cut_block_to_the_end(boot, tmp_path):
    guest, disk = _shell_on(boot, tmp_path, {"f.bin": bytes(range(1, 11))})
    guest.type("hexedit f.bin\r")
    guest.wait_for_screen(r"^00000000 01 02 03 04 05 06 07 08  09 0A ")
    guest.type(Key.RIGHT * 2 + F4 + Key.RIGHT * 2 + F5 + F6)
    guest.wait_for_screen(r"^00000000 01 02 06 07 08 09 0A\s")
    guest.type(Key.END + F7)
    guest.wait_for_screen(r"^00000000 01 02 06 07 08 09 0A 03  04 05\s")
    guest.type(F2 + "\r")
    guest.wait_for_screen(r"Lines Written")
    _leave(guest)
    guest.stop()
    assert read_from_disk(f"{disk}@@{PARTITION}", "f.bin") == bytes([1, 2, 6, 7, 8, 9, 10, 3, 4, 5])


def test_hexedit_writes_the_last_block_of_a_disk(boot, tmp_path):
    guest, disk = _shell_on(boot, tmp_path, {})
    blocks = disk.stat().st_size // 512
    before = disk.read_bytes()
    guest.type(f"hexedit -d blk0: 0x{blocks - 1:X} 1\r")
    guest.wait_for_screen(r"UEFI HEXEDIT blk0:.*Offset")
    guest.type("5A")
    guest.wait_for_screen(r"^00000000 5A ")
    guest.type(F2)
    guest.wait_for_screen(r"Dangerous to save disk/mem buffer")
    guest.type("y")
    guest.wait_until(lambda: "Modified" not in guest.screen.splitlines()[0], "the save")
    _leave(guest)
    guest.stop()
    after = disk.read_bytes()
    offset = (blocks - 1) * 512
    assert [i for i in range(len(before)) if before[i] != after[i]] == [offset]
    assert after[offset] == 0x5A


def test_hexedit_says_on_a_row_of_its_own_why_it_could_not_start(boot, tmp_path):
    guest, _ = _shell_on(boot, tmp_path, {})
    guest.type("hexedit -d nosuch: 0 1\r")
    guest.wait_for_screen(r"^Cannot Find Device\n^FS0:\\>\s*$")


def test_hexedit_writes_memory_that_the_monitor_reads(boot, tmp_path):
    guest, _ = _shell_on(boot, tmp_path, {})
    address = 0x9FFF0
    guest.type(f"hexedit -m 0x{address:X} 16\r")
    guest.wait_for_screen(r"UEFI HEXEDIT")
    guest.type("C0FFEE")
    guest.wait_for_screen(r"^00000000 C0 FF EE ")
    guest.type(F2)
    guest.wait_for_screen(r"Dangerous to save disk/mem buffer")
    guest.type("y")
    guest.wait_until(lambda: "Dangerous" not in guest.screen, "the save")
    assert guest.read_memory(address, 3) == bytes.fromhex("C0FFEE")
    _leave(guest)


def test_a_save_that_does_not_fit_keeps_the_old_file(boot, tmp_path):
    small = bytes(range(256)) * 2 + bytes(88)
    disk = make_gpt_disk(tmp_path / "disk.img", {"small.bin": small}, megabytes=4)
    volume = f"{disk}@@{PARTITION}"
    # Fill the rest of the volume, so that a copy of the file no longer fits beside it.
    free = subprocess.run(["mdir", "-i", volume, "::"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    left = int(free.split("bytes free")[0].splitlines()[-1].replace(" ", ""))
    subprocess.run(["mcopy", "-i", volume, "-", "::/filler.bin"], input=b"\x22" * (left - 512),
                   check=True)
    guest, _ = _shell_on(boot, tmp_path, None, disk=disk)
    guest.type("hexedit small.bin\r")
    guest.wait_for_screen(r"UEFI HEXEDIT small\.bin")
    # Cut the first 32 bytes and paste them back twice: the file grows by 32 bytes.
    guest.type(F4 + Key.DOWN + Key.END + F5 + F6)
    guest.wait_for_screen(r"^00000000 20 21 ")
    guest.type(F7)
    guest.wait_for_screen(r"^00000000 00 01 ")
    guest.type(F7)
    guest.wait_for_screen(r"^00000020 00 01 ")
    guest.type(F2)
    guest.wait_for_screen(r"File to Save: \[small\.bin\]")
    guest.type("\r")
    guest.wait_for_screen(r"Disk Error\. Try Again|Create File Failed|Write File Failed")
    guest.type("\x11")
    guest.wait_for_screen(r"Buffer modified")
    guest.type("n")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    guest.stop()
    assert read_from_disk(volume, "small.bin") == small
    _fsck(disk, tmp_path)
