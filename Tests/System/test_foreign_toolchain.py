"""An application that another toolchain built, clang for the Windows target with lld-link, boots
from a disk, prints, reads a key and returns."""

import subprocess
from pathlib import Path

import pytest
from harness import virtio_disk
from harness.disk import make_gpt_disk

_SOURCE = Path(__file__).parent / "foreign" / "hello.c"


def _build(directory):
    objects, target = directory / "hello.obj", directory / "hello.efi"
    subprocess.run(["clang-19", "--target=x86_64-pc-windows-msvc", "-ffreestanding", "-fno-builtin",
                    "-mno-red-zone", "-fshort-wchar", "-O2", "-c", _SOURCE, "-o", objects],
                   check=True)
    subprocess.run(["lld-link-19", "/subsystem:efi_application", "/entry:efi_main",
                    "/nodefaultlib", f"/out:{target}", objects], check=True)
    return target


@pytest.mark.parametrize("build, machine", [("smm", "q35"), ("plain", "pc")])
def test_an_application_from_another_linker_runs(boot, tmp_path, build, machine):
    disk = make_gpt_disk(tmp_path / "gpt.img", {"EFI/BOOT/BOOTX64.EFI": _build(tmp_path)},
                         megabytes=16)
    guest = boot(build, machine=machine, extra=virtio_disk(disk))
    guest.wait_for_console(r"foreign: hello from lld-link")
    guest.wait_for_console(r"foreign: press a key")
    guest.type("k")
    guest.wait_for_console(r"foreign: got k")
    guest.wait_for_log(r"^Image Return Status = Success$")
