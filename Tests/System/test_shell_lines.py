"""Command lines at the shell's prompt and in startup.nsh: images with their arguments and status,
redirection into files that mtools reads and fsck.fat checks, the countdown, completion and the
history."""

import re
import subprocess

from harness.disk import make_gpt_disk, read_from_disk, virtio_disk
from harness.guest import Key
from harness.paths import image

PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.
STARTUP = (b"fs0:\r\n"
           b"ShellProbe.efi nest \"two words\"\r\n"
           b"ShellProbe.efi %lasterror% > u.txt\r\n"
           b"ShellProbe.efi hi >a a.txt\r\n")


def probe_line(*arguments):
    return "ShellProbe: " + " ".join(f"[{argument}]" for argument in arguments) + "\r\n"


def test_startup_script_runs_images_and_redirects_their_output(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img",
                         {"startup.nsh": STARTUP, "ShellProbe.efi": image("ShellProbe")})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^UEFI Interactive Shell v2\.2$")
    guest.wait_for_screen(r"^Corvat$")
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    # The image sees its full path, runs a nested shell, and its status becomes lasterror.
    guest.wait_for_console(r"ShellProbe: \[FS0:\\ShellProbe\.efi\] \[nest\] \[two words\]")
    guest.wait_for_screen(r"FS0:\\> ShellProbe\.efi hi >a a\.txt")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    assert guest.console.count("UEFI Interactive Shell v2.2") == 2
    # What the nested shell was asked to run.
    assert re.search(r"^nested\s*$", guest.screen, re.MULTILINE)

    guest.stop()
    partition = f"{disk}@@{PARTITION}"
    assert read_from_disk(partition, "u.txt") == (
        b"\xff\xfe" + probe_line("FS0:\\ShellProbe.efi", "0x3").encode("utf-16-le"))
    assert read_from_disk(partition, "a.txt") == probe_line("FS0:\\ShellProbe.efi", "hi").encode()
    volume = tmp_path / "volume.img"
    with open(disk, "rb") as whole, open(volume, "wb") as alone:
        whole.seek(PARTITION)
        alone.write(whole.read())
    subprocess.run(["/usr/sbin/fsck.fat", "-n", str(volume)], check=True, stdout=subprocess.PIPE)
    assert "ASSERT" not in guest.log


def test_escape_skips_the_script_and_the_prompt_completes_and_recalls(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img",
                         {"startup.nsh": STARTUP, "ShellProbe.efi": image("ShellProbe")})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"Press ESC in \d seconds to skip startup\.nsh")
    guest.type(Key.ESCAPE)
    guest.wait_for_screen(r"^Shell>\s*$")
    assert "ShellProbe:" not in guest.console

    guest.type("fs0:\r")
    guest.wait_for_screen(r"^FS0:\\>\s*$")
    # Tab completes the name that the word begins; the line then runs and enters the history.
    guest.type("sta\t")
    guest.wait_for_screen(r"^FS0:\\> startup\.nsh$")
    guest.type("\r")
    guest.wait_for_screen(r"(?s)FS0:\\> ShellProbe\.efi hi >a a\.txt\n^FS0:\\>\s*$")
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
