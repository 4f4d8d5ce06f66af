"""The shell's maps on a virtio GPT disk made with mtools: the partition's file system answers to
its default name and to the consistent name of its place, the map command lists, renames and
rebuilds them, and timezone sets the clock's zone."""

import re

from harness import image, virtio_disk
from harness.disk import make_gpt_disk, read_from_disk

PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.

MAPS = (b"@echo -off\r\n"
        b"fs0:\r\n"
        b"map -r >a rebuilt.txt\r\n"
        b"map -c >a consistent.txt\r\n"
        b"map -t hd >a hd.txt\r\n"
        b"map -t cd >a cd.txt\r\n"
        b"map -sfo >a sfo.txt\r\n"
        b"map mine fs0: >a mine.txt\r\n"
        b"mine:\r\n"
        b"cd >a fs0:\\cwd.txt\r\n"
        b"fs0:\r\n"
        b"map -d mine\r\n"
        b"map mine >a gone.txt\r\n"
        b"timezone -s 5:30\r\n"
        b"timezone >a zone.txt\r\n"
        b"timezone -f >a full.txt\r\n"
        b"time >a time.txt\r\n"
        b"timezone -l >a list.txt\r\n"
        b"timezone -s 5:286 >a bad.txt\r\n"
        b"echo %lasterror% >a status.txt\r\n"
        b"echo maps-done\r\n")

DISK_PATH = r"PciRoot\(0x0\)/Pci\(0x\w+,0x0\)/HD\(1,GPT,[0-9A-F-]{36},0x800,0x\w+\)"


def entry(name, aliases):
    return rf"^ *{name} Alias\(s\):{aliases}\r\n {{10}}{DISK_PATH}\r\n"


def test_the_shell_starts_with_a_mapping_table_and_map_and_timezone_run_in_a_script(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "gpt.img", {"startup.nsh": MAPS}, megabytes=16)
    guest = boot("smm", extra=virtio_disk(disk))
    # The banner, the table of the only disk and the countdown share the first screen.
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    screen = guest.screen
    for line in (r"^UEFI Interactive Shell v2\.2$", r"^Corvat$", r"^Mapping table$",
                 r"^ +FS0: Alias\(s\):HD0b:;BLK1:$", r"^ +BLK0: Alias\(s\):$"):
        assert re.search(line, screen, re.MULTILINE), line
    guest.wait_for_screen(r"^maps-done\s*$")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    guest.stop()
    assert "ASSERT" not in guest.log

    def read(name):
        return read_from_disk(f"{disk}@@{PARTITION}", name).decode("ascii")

    assert re.fullmatch("Mapping table\r\n" + entry("FS0:", "HD0b:;BLK1:")[1:] +
                        r" *BLK0: Alias\(s\):\r\n {10}PciRoot\(0x0\)/Pci\(0x\w+,0x0\)\r\n",
                        read("rebuilt.txt"))
    assert re.fullmatch("Mapping table\r\n" + entry("HD0b:", "FS0:;BLK1:")[1:],
                        read("consistent.txt"))
    assert re.fullmatch("Mapping table\r\n" + entry("FS0:", "HD0b:;BLK1:")[1:], read("hd.txt"))
    assert read("cd.txt") == "Mapping table\r\nmap: No mapping found.\r\n"
    assert re.fullmatch(rf'ShellCommand,"map"\r\nMappings,"FS0:","{DISK_PATH}",""\r\n'
                        rf'Mappings,"BLK0:","PciRoot\(0x0\)/Pci\(0x\w+,0x0\)",""\r\n',
                        read("sfo.txt"))
    assert re.fullmatch("Mapping table\r\n" + entry("FS0:", "HD0b:;BLK1:;mine:")[1:],
                        read("mine.txt"))
    # The new name led to the same file system, and is gone after -d.
    assert read("cwd.txt") == "mine:\r\n"
    assert read("gone.txt") == "Mapping table\r\nmap: Cannot find mapped device - 'mine'\r\n"

    assert read("zone.txt") == "UTC+05:30\r\n"
    assert read("full.txt") == "UTC+05:30, Chennai, Kolkata, Mumbai, New Delhi\r\n"
    assert re.fullmatch(r"\d\d:\d\d:\d\d \(UTC\+05:30\)\r\n", read("time.txt"))
    zones = read("list.txt").split("\r\n")
    assert (len(zones), zones[0], zones[-2]) == (37, "UTC-12:00, International Date Line West",
                                                 "LOCAL    , Local Time")
    # 286 minutes are no 30, and the zone stays.
    assert read("bad.txt") == "timezone: Invalid argument - '5:286'\r\n"
    assert read("status.txt") == "0x2\r\n"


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
