"""The files that the build makes, and what its tools refuse."""

import random
import struct
import subprocess

import pytest
from harness import BUILD, ROOT, firmware_directory, image, read_variables

SUBSYSTEMS = {"APPLICATION": "EFI_APPLICATION", "RUNTIME_DRIVER": "EFI_RUNTIME_DRIVER"}


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def test_outside_tools_accept_every_image():
    descriptions = [path for path in (BUILD / "images").glob("*.txt") if image(path.stem).exists()]
    assert descriptions
    for path in descriptions:
        fields = dict(line.split(" ", 1) for line in path.read_text().splitlines())
        llvm = run("llvm-readobj-19", "--file-headers", "--sections", "--coff-basereloc",
                   "--coff-debug-directory", fields["image"])
        assert (llvm.returncode, llvm.stderr) == (0, ""), path.stem
        subsystem = SUBSYSTEMS.get(fields["kind"], "EFI_BOOT_SERVICE_DRIVER")
        for expected in ("IMAGE_FILE_MACHINE_AMD64", "Magic: 0x20B", "ImportTableSize: 0x0",
                         f"IMAGE_SUBSYSTEM_{subsystem}", f"PDBFileName: {fields['name']}.elf"):
            assert expected in llvm.stdout, path.stem
        for section in llvm.stdout.split("Section {"):
            assert not ("MEM_EXECUTE" in section and "MEM_WRITE" in section), path.stem
        binutils = run("objdump", "-p", fields["image"])
        assert binutils.returncode == 0 and "(PE32+)" in binutils.stdout, path.stem


# The crypto library's start-up refers to every algorithm that its configuration keeps, so an
# image that needs only a digest (and the AES block of the timer-noise seed) must not link it:
# then the initiator stays below the size that its MD5 allows.
@pytest.mark.parametrize("name, starts_library", [
    ("NvStoreMm", True),          # PKCS#7 verification needs the providers.
    ("KeyEnrollDxe", False),      # SHA-2 and the certificate's headers.
    ("SanInitiatorDxe", False),   # MD5 for CHAP, and the seed of its challenges.
    ("Dhcp4Dxe", False),          # The seed of its transaction ids.
])
def test_only_the_images_that_need_the_crypto_library_start_it(name, starts_library):
    symbols = run("llvm-nm-19", "--defined-only", "--just-symbol-name",
                  BUILD / "images" / f"{name}.elf")
    assert symbols.returncode == 0, symbols.stderr
    assert ("OPENSSL_init_crypto" in symbols.stdout.split()) == starts_library
    if name == "SanInitiatorDxe":
        assert image(name).stat().st_size <= 300_000


@pytest.mark.parametrize("build", ["smm", "plain"])
def test_flash_files(build):
    directory = firmware_directory(build)
    assert (directory / "code.bin").stat().st_size == 0x1E0000
    flash = (directory / "vars.bin").read_bytes()
    assert len(flash) == 0x20000
    assert struct.unpack_from("<Q4sIHH", flash, 32) == (0x20000, b"_FVH", 0x40C36, 0x48, 0xEBE2)
    assert struct.unpack_from("<I", flash, 0x58) == (0xDFB8,)
    assert flash[0xF000:0xF020].hex() == (
        "2b29589e687c7d49a0ce6500fd9f1b95" "2caf2c64" "feffffff" "e00f000000000000")
    assert set(flash[0x64:0xF000] + flash[0xF020:]) == {0xFF}
    assert read_variables(directory / "vars.bin") == {}


def pack(directory, *descriptions):
    return run(BUILD / "tools/FlashPacker", directory, BUILD / "images/Sec.bin", *descriptions)


def test_packing_is_repeatable(tmp_path):
    assert pack(tmp_path, BUILD / "images/SecProbe.txt").returncode == 0
    built = firmware_directory("sec-probe") / "code.bin"
    assert (tmp_path / "code.bin").read_bytes() == built.read_bytes()


@pytest.mark.parametrize("kind, size, complaint, room", [
    ("PEIM", 0xE0000, "the PEI volume", 0xC0000),  # SEC's decoder works in the last 128 KiB.
    ("DXE_DRIVER", 0xC00000, "the DXE volume", 0xC00000),
    ("DXE_DRIVER", 0x1E0000, "the packed volumes", 0x1D6000),  # SEC takes the last 40 KiB.
])
def test_an_overflow_fails_with_the_sizes(tmp_path, kind, size, complaint, room):
    (tmp_path / "noise").write_bytes(random.Random(1).randbytes(size))
    (tmp_path / "file.txt").write_text(
        f"name Large\nkind {kind}\nimage {image('SecProbe')}\nraw {tmp_path}/noise\n")
    result = pack(tmp_path, tmp_path / "file.txt")
    assert result.returncode == 1 and not (tmp_path / "code.bin").exists()
    assert complaint in result.stderr and f"bytes do not fit into {room}" in result.stderr


@pytest.mark.parametrize("source, complaint", [
    ("extern int Missing; int* Pointer = &Missing;", "undefined symbol Missing"),
    ("int Exported; int* Pointer = &Exported;", "cannot be expressed"),
    ("__attribute__((constructor)) static void Early(void) {}", "needs a run-time library"),
])
def test_the_converter_refuses(tmp_path, source, complaint):
    (tmp_path / "a.c").write_text(source + "void Entry(void) {}")
    subprocess.run(["clang-19", "-fuse-ld=lld-19", "-shared", "-fpic", "-nostdlib", "-o", "a.elf",
                    f"-Wl,-e,Entry,-z,norelro,-T,{ROOT}/CMake/Image.ld", "a.c"], cwd=tmp_path, check=True)
    result = run(BUILD / "tools/ElfToPe", "PEIM", "A", tmp_path / "a.elf", tmp_path / "a.efi")
    assert result.returncode == 1 and complaint in result.stderr
