"""Scripts that the shell's own commands steer: loops, conditions, jumps, shifted parameters and
an exit code, run from startup.nsh with their output redirected into files that mtools reads."""

from harness.disk import make_gpt_disk, read_from_disk, virtio_disk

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
