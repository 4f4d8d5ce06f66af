"""The shell's maps on a virtio GPT disk made with mtools: the partition's file system answers to
its default name and to the consistent name of its place."""

from harness import image, virtio_disk
from harness.disk import make_gpt_disk


def test_a_partition_answers_to_its_default_and_consistent_names(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "gpt.img", {"dir/note.txt": b"hi\r\n"}, megabytes=16)
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_console(r"Shell> ")
    # The first partition of the first storage controller's disk.
    guest.type("hd0b:\r")
    guest.wait_for_screen(r"^HD0b:\\>$")
    guest.type("fs0:\r")
    guest.wait_for_screen(r"^FS0:\\>$")
    # A disk's whole block device is mapped too, but holds no file system.
    guest.type("blk7:\r")
    guest.wait_for_screen(r"^'blk7:' is not a valid mapping\.$")
    assert "ASSERT" not in guest.log


def test_a_program_sees_its_full_path_and_runs_a_line_in_a_nested_shell(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "gpt.img", {"t.efi": image("ShellChild")}, megabytes=16)
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_console(r"Shell> ")
    guest.type("fs0:\r")
    guest.wait_for_screen(r"^FS0:\\>$")
    guest.type("t.efi one\r")
    guest.wait_for_console(r"ShellChild: Argv\[0\] = FS0:\\t\.efi\r\nShellChild: Argv\[1\] = one")
    # Its device answers to its default name, its consistent name and its block device's name.
    guest.wait_for_console(r"ShellChild: maps FS0:;HD0b:;BLK1:\r\n")
    # The nested shell clears the screen for its banner, runs the line and ends.
    guest.wait_for_console(r"\r\nnested\r\n")
    guest.wait_for_console(r"ShellChild: Execute Success, the line Success")
    guest.wait_for_screen(r"^UEFI Interactive Shell v2\.2$")
    # The program's status is lasterror.
    guest.type("echo %lasterror%\r")
    guest.wait_for_screen(r"^0x3$")
    assert "ASSERT" not in guest.log


def test_what_a_nested_shell_sets_is_seen_when_the_program_returns(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "gpt.img", {"t.efi": image("ShellChild")}, megabytes=16)
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_console(r"Shell> ")
    # The prompt's shell holds the old value before the program runs.
    guest.type("set -v mark old\r")
    guest.type("echo %mark%\r")
    guest.wait_for_screen(r"^old$")
    guest.type("fs0:t.efi x \"set -v mark new\"\r")
    guest.wait_for_console(r"ShellChild: Execute Success, the line Success")
    guest.wait_for_screen(r"^UEFI Interactive Shell v2\.2$")
    guest.type("echo %mark%-done\r")
    guest.wait_for_screen(r"^new-done$")
    assert "ASSERT" not in guest.log
