"""Scripts that the shell's own commands steer: loops, conditions, jumps, shifted parameters and
an exit code, run from startup.nsh with their output redirected into files that mtools reads."""

import os
import re
import struct
import subprocess

from harness.disk import make_disk, make_gpt_disk, read_from_disk, virtio_disk
from harness.paths import image

PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.

STARTUP = (b"@echo -off\r\n"
           b"fs0:\r\n"
           b"steps.nsh first second >a out.txt\r\n"
           b"echo %lasterror% >a status.txt\r\n"
           b"stall 1000\r\n"
           b"echo scripts-done\r\n")

STEPS = (b"@echo -off\r\n"
         b"# Nested loops, and a condition in the inner one.\r\n"
         b"for %i run (1 3 2)\r\n"
         b"  for %c in x \"y\"\r\n"
         b"    if %i == 3 then\r\n"
         b"      echo %i%c\r\n"
         b"    else\r\n"
         b"      echo odd %c\r\n"
         b"    endif\r\n"
         b"  endfor\r\n"
         b"endfor\r\n"
         b"if /i not exist NOFILE.TXT and %1 == FIRST then\r\n"
         b"  echo case\r\n"
         b"endif\r\n"
         b"goto later\r\n"
         b"echo skipped\r\n"
         b":later\r\n"
         b"echo %1\r\n"
         b"shift\r\n"
         b"echo %1\r\n"
         b"exit /b 3\r\n"
         b"echo never\r\n")


def test_a_startup_script_runs_loops_conditions_jumps_and_an_exit_code(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": STARTUP, "steps.nsh": STEPS})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^scripts-done\s*$")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    guest.stop()
    partition = f"{disk}@@{PARTITION}"
    assert read_from_disk(partition, "out.txt") == (
        b"odd x\r\nodd y\r\n3x\r\n3y\r\ncase\r\nfirst\r\nsecond\r\n")
    assert read_from_disk(partition, "status.txt") == b"0x3\r\n"
    assert "ASSERT" not in guest.log


FILES = (b"@echo -off\r\n"
         b"fs0:\r\n"
         b"attrib +h +r f.txt\r\n"
         b"vol -n DATA\r\n"
         b"touch g.txt\r\n"
         b"ls -a -sfo | parse FileInfo 2 >a names.txt\r\n"
         b"echo files-done\r\n")


def _mtools(tool, partition, *arguments):
    return subprocess.run([tool, "-i", partition, *arguments], check=True,
                          stdout=subprocess.PIPE, text=True).stdout


def _check_volume(disk, tmp_path):
    volume = tmp_path / "volume.img"
    with open(disk, "rb") as whole, open(volume, "wb") as alone:
        whole.seek(PARTITION)
        alone.write(whole.read())
    subprocess.run(["/usr/sbin/fsck.fat", "-n", str(volume)], check=True, stdout=subprocess.PIPE)


def test_attributes_label_and_times_are_what_mtools_reads(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img",
                         {"startup.nsh": FILES, "f.txt": b"f", "g.txt": b"g"})
    # The clock the firmware reads, so that the stamp that touch writes is known.
    guest = boot("smm", extra=virtio_disk(disk) + ["-rtc", "base=2031-07-15T09:30:00"])
    guest.wait_for_screen(r"^files-done\s*$")
    assert re.search(r"^Volume DATA \(rw\)\s*$", guest.screen, re.MULTILINE)
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    guest.stop()
    partition = f"{disk}@@{PARTITION}"
    assert re.search(r"^\s*A?\s*HR\s+::/f\.txt$",
                     _mtools("mattrib", partition, "::/f.txt"), re.MULTILINE)
    assert "Volume label is DATA" in _mtools("mlabel", partition, "-s", "::")
    assert re.search(r"^g\s+txt\s+1 2031-07-15\s+9:30", _mtools("mdir", partition, "::/g.txt"),
                     re.MULTILINE)
    # The names that ls writes in the standard format are those on the disk.
    listed = read_from_disk(partition, "names.txt").decode().split("\r\n")
    on_disk = {line.split()[-1].lower()
               for line in _mtools("mdir", partition, "-a", "-b", "::").splitlines()}
    # The file that takes the output appears once the first line is written.
    on_disk.discard("::/names.txt")
    assert {name.replace("FS0:\\", "::/").lower() for name in listed if name} == on_disk
    _check_volume(disk, tmp_path)
    assert "ASSERT" not in guest.log


MOVES = (b"@echo -off\r\n"
         b"fs0:\r\n"
         b"mkdir copy\r\n"
         b"cp -r tree copy\r\n"
         b"mv copy\\tree fs1:\\\r\n"
         b"echo moves-done\r\n")


def _tree(folder):
    os.makedirs(folder / "a[1]")
    (folder / "empty").write_bytes(b"")
    (folder / "page").write_bytes(os.urandom(4096))
    (folder / "a[1]" / "big").write_bytes(os.urandom(1_000_001))
    return folder


def _fetch(disk, source, target):
    subprocess.run(["mcopy", "-s", "-n", "-i", f"{disk}@@{PARTITION}", source, str(target)],
                   check=True)


def test_a_tree_is_copied_and_then_moved_to_another_disk(boot, tmp_path):
    tree = _tree(tmp_path / "tree")
    first = make_gpt_disk(tmp_path / "first.img", {"startup.nsh": MOVES})
    subprocess.run(["mcopy", "-s", "-i", f"{first}@@{PARTITION}", str(tree), "::"], check=True)
    second = make_gpt_disk(tmp_path / "second.img", {})
    guest = boot("smm", extra=virtio_disk(first) + virtio_disk(second))
    guest.wait_for_screen(r"^moves-done\s*$")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    guest.stop()
    copied, moved = tmp_path / "copied", tmp_path / "moved"
    copied.mkdir()
    moved.mkdir()
    _fetch(first, "::/tree", copied)
    _fetch(second, "::/tree", moved)
    subprocess.run(["diff", "-r", str(tree), str(copied / "tree")], check=True)
    subprocess.run(["diff", "-r", str(tree), str(moved / "tree")], check=True)
    # The moved copy is gone from the first disk; its directory stays.
    assert "::/copy/tree" not in _mtools("mdir", f"{first}@@{PARTITION}", "-b", "::/copy")
    _check_volume(first, tmp_path)
    _check_volume(second, tmp_path)
    assert "ASSERT" not in guest.log


PROFILES = (b"@echo -off\r\n"
            b"echo %profiles%\r\n"
            b"if profile(Debug1) then\r\n"
            b"  echo has-debug1\r\n"
            b"endif\r\n"
            b"if not profile(Debug) then\r\n"
            b"  echo whole-names-only\r\n"
            b"endif\r\n"
            b"echo profiles-done\r\n")


def test_a_script_asks_for_the_profiles_of_the_commands_by_their_whole_names(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": PROFILES})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^profiles-done\s*$")
    # bcfg brings the debug profile; each name stands between two semicolons.
    assert re.search(r"^;(\w+;)*Debug1;(\w+;)*\s*$", guest.screen, re.MULTILINE), guest.screen
    assert re.search(r"^has-debug1\s*$", guest.screen, re.MULTILINE)
    assert re.search(r"^whole-names-only\s*$", guest.screen, re.MULTILINE)
    assert "ASSERT" not in guest.log


DAMAGED = (b"@echo -off\r\n"
           b"fs0:\r\n"
           b"ls -r\r\n"
           b"echo listed-%lasterror%\r\n"
           b"mkdir copy\r\n"
           b"cp -r loop copy\r\n"
           b"echo copied-%lasterror%\r\n")


def _loop_folder(disk, name):
    """Makes the FAT of an unpartitioned FAT16 disk give the root folder `name` itself as the
    cluster after its first, as a damaged volume may."""
    with open(disk, "r+b") as image:
        boot = image.read(512)
        sector, = struct.unpack_from("<H", boot, 11)
        reserved, fats, entries, fat_sectors = struct.unpack_from("<HBHxxxH", boot, 14)
        image.seek((reserved + fats * fat_sectors) * sector)
        root = image.read(entries * 32)
        cluster, = struct.unpack_from("<H", root, root.index(name.ljust(11).encode()) + 26)
        for fat in range(fats):
            image.seek((reserved + fat * fat_sectors) * sector + 2 * cluster)
            image.write(struct.pack("<H", cluster))


def test_a_folder_that_cannot_be_read_fails_ls_and_cp_with_a_message(boot, tmp_path):
    disk = make_disk(tmp_path / "disk.img", {"startup.nsh": DAMAGED, "loop/in.txt": b"in"})
    _loop_folder(disk, "LOOP")
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^copied-0x\w+\s*$")
    assert re.search(r"^ls: File 'FS0:\\loop' error - Volume Corrupt\n^listed-0xA\n"
                     r"^cp: File 'FS0:\\loop' error - Volume Corrupt\n^copied-0xA$",
                     guest.screen, re.MULTILINE), guest.screen
    assert "[ok]" not in guest.console
    assert "ASSERT" not in guest.log


CLOCK = (b"@echo -off\r\n"
         b"date 12/31/99\r\n"
         b"time 13:45\r\n"
         b"date 2/30/24\r\n"
         b"echo clock-done\r\n")


def test_date_and_time_set_the_clock_that_the_machine_keeps(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": CLOCK})
    guest = boot("smm", extra=virtio_disk(disk) + ["-rtc", "base=2031-07-15T09:30:00"])
    guest.wait_for_screen(r"^clock-done\s*$")
    # The clock refuses a day that the month lacks.
    assert "date: Invalid argument - '2/30/24'" in guest.screen
    rtc = guest.qmp("qom-get", path="/machine", property="rtc-time")
    assert (rtc["tm_year"], rtc["tm_mon"], rtc["tm_mday"], rtc["tm_hour"]) == (99, 11, 31, 13)
    assert rtc["tm_min"] == 45
    assert "ASSERT" not in guest.log


RESETS = (b"@echo -off\r\n"
          b"fs0:\r\n"
          b"if exist once.txt then\r\n"
          b"  reset -s\r\n"
          b"endif\r\n"
          b"echo once >a once.txt\r\n"
          b"reset -w\r\n")


def test_reset_restarts_warm_and_then_powers_off(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": RESETS})
    guest = boot("smm", extra=virtio_disk(disk) + ["-no-shutdown"])
    guest.wait_for_event("RESET")
    shutdown = guest.wait_for_event("SHUTDOWN")
    assert shutdown["data"]["reason"] == "guest-shutdown"
    assert "ASSERT" not in guest.log


LOADS = (b"@echo -off\r\n"
         b"fs0:\r\n"
         b"load d.efi grubx64.efi\r\n"
         b"echo loads-done\r\n")


def test_load_starts_a_driver_and_refuses_an_application(boot, tmp_path, grub):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": LOADS,
                                                 "d.efi": image("LoadProbe"),
                                                 "grubx64.efi": grub})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^loads-done\s*$")
    assert re.search(r"Image 'FS0:\\d\.efi' loaded at [0-9A-F]+ - Success", guest.screen)
    assert "Image 'FS0:\\grubx64.efi' is not a driver." in guest.screen
    guest.wait_for_log(r"LoadProbe: started")
    assert "ASSERT" not in guest.log
