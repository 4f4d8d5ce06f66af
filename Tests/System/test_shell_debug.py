"""The shell's debug commands in the guest: memory, ports and PCI, variables kept on flash,
compression and comparison of files, disks, and option ROMs."""

import re
import struct
import subprocess
import uuid
import zlib

from harness import image, read_variables, virtio_disk
from harness.disk import make_gpt_disk, read_from_disk
from harness.linux import lspci


def test_the_debug_set_is_registered_with_its_profile_and_alias(boot):
    guest = boot("shell", smm=True)
    guest.wait_for_screen(r"^Shell>$")
    guest.type("echo %profiles%\r")
    guest.wait_for_screen(r"^;Driver1;Debug1;network1;\s*$")
    guest.type("alias mem\r")
    guest.wait_for_screen(r"^\s+mem:dmem\s*$")
    assert "ASSERT" not in guest.log


def _prompt(guest):
    guest.wait_for_screen(r"^Shell>\s*$")


def _cleared(guest):
    """True once the screen holds nothing but a fresh prompt on its first row."""
    first, *rest = guest.screen.split("\n")
    return re.fullmatch(r"Shell>\s*", first) is not None and not any(row.strip() for row in rest)


def _run(guest, line, pattern):
    """Types line at a cleared prompt and waits for pattern on the screen.

    The screen is cleared first, so that the pattern cannot match what an earlier command drew.
    """
    guest.type("cls\r")
    guest.wait_until(lambda: _cleared(guest), "a clear screen")
    guest.type(line + "\r")
    return guest.wait_for_screen(pattern)


def test_mm_writes_the_debug_port_and_a_device_register(boot):
    guest = boot("shell", smm=True, extra=["-device", "edu"])
    _prompt(guest)
    for value in ("0A", "5A", "5A", "5A", "0A"):
        _run(guest, f"mm 402 {value} -io", r"^Shell>\s*$")
    guest.wait_for_log(r"(?m)^ZZZ$")
    # The edu device answers the inverse of what its second register was given.
    bar = re.search(r"1234:11e8.*?BAR0: 32 bit memory at (0x[0-9a-f]+)", guest.monitor("info pci"),
                    re.S)
    register = int(bar.group(1), 16) + 4
    guest.type(f"mm {register:X} 12345678 -mmio -w 4\r")
    _run(guest, f"mm {register:X} -mmio -w 4 -n",
         rf"(?i)^MMIO  0x{register:016X} : 0xEDCBA987\s*$")
    # Nothing serves an 8-byte port access.
    _run(guest, "mm 80 -io -w 8 -n",
         r"^mm: Problem accessing the data using Protocol - PciRootBridgeIo\s*$")
    _run(guest, "mm 1001 -w 2 -n", r"^mm: Address parameter 0000000000001001 is not aligned\.")
    _run(guest, "mm 0 -io -pci", r"^mm: Too many arguments\.")
    assert "ASSERT" not in guest.log


def test_dmem_shows_what_the_monitor_reads(boot):
    guest = boot("shell", smm=True)
    _prompt(guest)
    # The whole last row, not only its offset: the row is drawn a piece at a time.
    _run(guest, "dmem 0x9F000 30", r"^  0009F020: (?:[0-9A-F]{2}[ -]){15}[0-9A-F]{2}")
    expected = guest.read_memory(0x9F000, 0x30)
    lines = re.findall(r"^  ([0-9A-F]{8}): ((?:[0-9A-F]{2}[ -]){15}[0-9A-F]{2})", guest.screen,
                       re.M)
    shown = bytes.fromhex("".join(data.replace("-", " ") for _, data in lines))
    assert [int(offset, 16) for offset, _ in lines] == [0x9F000, 0x9F010, 0x9F020]
    assert shown == expected
    # Without an address: the system table, then its explanation.
    _run(guest, "mem", r"^SMBIOS Table     [0-9A-F]{16}\s*$")
    assert "Valid EFI Header at Address" in guest.screen
    assert "ASSERT" not in guest.log


PARTITION = 2048 * 512  # Where make_gpt_disk puts its file system.
VENDOR = "11111111-2222-3333-4444-555555555555"

VARIABLES = (b"@echo -off\r\n"
             b"fs0:\r\n"
             b"if not exist f.bin then\r\n"
             b"  setvar T -guid " + VENDOR.encode() + b" -nv -bs =H0102\r\n"
             b"  dmpstore T -guid " + VENDOR.encode() + b" -s f.bin\r\n"
             b"  echo first-done\r\n"
             b"else\r\n"
             b"  setvar T -guid " + VENDOR.encode() + b" >a kept.txt\r\n"
             b"  dmpstore T -guid " + VENDOR.encode() + b" -d >a deleted.txt\r\n"
             b"  setvar T -guid " + VENDOR.encode() + b" >a gone.txt\r\n"
             b"  dmpstore -guid " + VENDOR.encode() + b" -l f.bin >a loaded.txt\r\n"
             b"  setvar T -guid " + VENDOR.encode() + b" >a back.txt\r\n"
             b"  echo second-done\r\n"
             b"endif\r\n")


def test_a_variable_set_saved_deleted_and_loaded_lasts_on_flash(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": VARIABLES})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^first-done\s*$")
    guest.stop()
    name = "T\0".encode("utf-16-le")
    stored = read_variables(guest.variables)[("T", uuid.UUID(VENDOR))]
    assert (stored.attributes, stored.data) == (3, b"\x01\x02")
    partition = f"{disk}@@{PARTITION}"
    saved = read_from_disk(partition, "f.bin")
    # NameSize 4, DataSize 2, the name, the vendor, attributes 3, the data, then the CRC.
    assert len(saved) == 38
    assert saved[:8] == struct.pack("<II", 4, 2)
    assert saved[8:12 + 16] == name + uuid.UUID(VENDOR).bytes_le
    assert saved[28:34] == struct.pack("<I", 3) + b"\x01\x02"
    assert zlib.crc32(saved[:34]) == struct.unpack("<I", saved[34:])[0]

    guest.start()
    guest.wait_for_screen(r"^second-done\s*$")
    guest.stop()
    shown = f"{VENDOR} - T - 0002 Bytes\r\n01 02 \r\n".encode()
    assert read_from_disk(partition, "kept.txt") == shown
    assert b"Delete variable '" + VENDOR.encode() + b":T': Success" in read_from_disk(
        partition, "deleted.txt")
    assert b"Unable to get" in read_from_disk(partition, "gone.txt")
    assert b"Variable NV+BS '" + VENDOR.encode() + b":T' DataSize = 0x02" in read_from_disk(
        partition, "loaded.txt")
    assert read_from_disk(partition, "back.txt") == shown
    assert "ASSERT" not in guest.log


def _script(*lines):
    return b"".join(line.encode() + b"\r\n" for line in ("@echo -off", "fs0:", *lines))


def _dump_bytes(text):
    """The bytes of hex-dump lines "  OFFSET: XX XX ...-XX ...  *...*"."""
    lines = re.findall(r"^ +([0-9A-F]{8}): ((?:[0-9A-F]{2}[ -]){1,16})", text, re.M)
    return b"".join(bytes.fromhex(data.replace("-", " ")) for _, data in lines)


def test_pci_lists_what_the_monitor_lists_and_explains_a_root_port(boot, tmp_path):
    disk = make_gpt_disk(tmp_path / "disk.img", {"startup.nsh": _script(
        "pci >a list.txt", "pci 0 3 0 -i >a port.txt", "pci 0 3 0 -i -ec 1 >a aer.txt",
        "pci 1 >a few.txt", "pci 100 0 >a bad.txt", "echo pci-done")})
    guest = boot("smm", extra=[*virtio_disk(disk),
                               "-device", "pcie-root-port,id=rp,chassis=1,slot=5,addr=3",
                               "-device", "virtio-rng-pci,bus=rp"])
    guest.wait_for_screen(r"^pci-done\s*$")
    monitor = guest.monitor("info pci")
    guest.stop()
    partition = f"{disk}@@{PARTITION}"

    def read(name):
        return read_from_disk(partition, name).decode("latin-1")

    listed = read("list.txt")
    functions = re.findall(r"^    ([0-9A-F]{2})   ([0-9A-F]{2})   ([0-9A-F]{2})    ([0-9A-F]{2}) ==> ",
                           listed, re.M)
    expected = re.findall(r"Bus +(\d+), device +(\d+), function (\d+):", monitor)
    # The monitor lists a bridge's bus right after it; pci lists bus by bus.
    assert [(int(b, 16), int(d, 16), int(f, 16)) for _, b, d, f in functions] == sorted(
        (int(b), int(d), int(f)) for b, d, f in expected)
    # The device behind the root port is on the bus that the port was given, its BARs in the
    # port's memory window.
    assert (1, 0, 0) in [(int(b), int(d), int(f)) for b, d, f in expected]
    low, high = (int(value, 16) for value in re.search(
        r"Bus  0, device   3, function 0:.*?\n      memory range \[(0x\w+), (0x\w+)\]",
        monitor, re.S).groups())
    behind = re.search(r"Bus  1, device   0, function 0:(.*?)id", monitor, re.S).group(1)
    bars = re.findall(r"memory at (0x\w+) \[(0x\w+)\]", behind)
    assert bars and all(low <= int(first, 16) <= int(last, 16) <= high for first, last in bars)
    assert re.search(r"^    00   00   00    00 ==> Bridge Device - Host/PCI bridge\r\n"
                     r" +Vendor 8086 Device 29C0 Prog Interface 0\r\n", listed, re.M)
    port = read("port.txt")
    assert "Device/PortType(7:4):" in port
    assert re.search(r"Device/PortType\(7:4\): +Root Port of PCI Express Root Complex", port)
    assert re.search(r"Physical Slot Number\(31:19\): +5\r\n", port)
    assert "\r\n  Advanced Error Reporting\r\n" in port
    assert re.search(r"\r\n  ACS\r\n    CapabilityRegister             005F\r\n", port)
    # lspci reads the same bytes as pci dumped them.
    dump = tmp_path / "port.dump"
    data = _dump_bytes(port.split("\r\n\r\nVendor ID")[0])
    assert len(data) == 0x1000
    dump.write_text("00:03.0 bridge\n" + "".join(
        f"{offset:02x}: " + " ".join(f"{byte:02x}" for byte in data[offset:offset + 16]) + "\n"
        for offset in range(0, 0x1000, 16)))
    program, environment = lspci()
    decoded = subprocess.run([program, "-F", dump, "-vvv"], check=True, capture_output=True,
                             text=True, env=environment).stdout
    assert "Express (v2) Root Port (Slot+)" in decoded
    assert "Slot #5" in decoded
    assert "Advanced Error Reporting" in decoded
    assert "Access Control Services" in decoded
    aer = read("aer.txt")
    assert "Advanced Error Reporting" in aer and "  ACS\r\n" not in aer
    assert "pci: Too few arguments." in read("few.txt")
    assert "pci: Invalid argument - '100'" in read("bad.txt")
    assert "ASSERT" not in guest.log


def _mixed(size):
    """Text, noise and repeats from far back, as a file holds them."""
    state, out = 12345, bytearray()
    while len(out) < size:
        kind = len(out) // 1500 % 3
        if kind == 0:
            out += b"the shell compresses this text; "
        elif kind == 1:
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            out += state.to_bytes(4, "little")
        else:
            out += out[len(out) - 3000:len(out) - 3000 + 64]
    return bytes(out[:size])


def _option_rom(driver, compressed):
    """A legacy image, then a UEFI driver image in the UEFI compressed format."""
    def image(code_type, payload, last, uefi):
        size = (0x40 + len(payload) + 511) // 512 * 512
        body = bytearray(size)
        struct.pack_into("<HH", body, 0, 0xAA55, size // 512)
        if uefi:
            struct.pack_into("<IHHH", body, 4, 0x0EF1, 11, 0x8664, 1 if compressed else 0)
            struct.pack_into("<H", body, 22, 0x40)
        struct.pack_into("<H", body, 24, 0x1C)
        struct.pack_into("<4sHHHHB3sHHBBH", body, 0x1C, b"PCIR", 0x1AF4, 0x1000, 0, 0x18, 0,
                         b"\0\0\2", size // 512, 0, code_type, 0x80 if last else 0, 0)
        body[0x40:0x40 + len(payload)] = payload
        return bytes(body)
    return image(0, b"\xcb", False, False) + image(3, driver, True, True)


def test_files_are_compressed_compared_dumped_and_loaded_from_an_option_rom(boot, tmp_path):
    mixed = _mixed(100 * 1024)
    disk = make_gpt_disk(tmp_path / "disk.img", {
        "mixed.bin": mixed,
        "probe.efi": image("LoadProbe").read_bytes(),
        "startup.nsh": _script(
            "if not exist rom.bin then",
            "  eficompress mixed.bin m.cmp", "  efidecompress m.cmp m.out",
            "  comp mixed.bin m.out >a comp.txt", "  eficompress probe.efi probe.cmp",
            "  dblk blk0: 0 2 >a dblk.txt", "  echo first-done",
            "else",
            "  loadpcirom rom.bin >a rom.txt", "  echo second-done",
            "endif")})
    guest = boot("smm", extra=virtio_disk(disk))
    guest.wait_for_screen(r"^first-done\s*$")
    guest.stop()
    partition = f"{disk}@@{PARTITION}"
    assert read_from_disk(partition, "comp.txt") == b"[no differences encountered]\r\n"
    assert read_from_disk(partition, "m.out") == mixed
    packed = read_from_disk(partition, "m.cmp")
    compressed, original = struct.unpack_from("<II", packed)
    assert (compressed + 8, original) == (len(packed), len(mixed))
    assert len(packed) < len(mixed) * 3 // 4
    # Blocks 0 and 1 of the disk: its protective MBR and GPT header.
    dump = read_from_disk(partition, "dblk.txt").decode()
    assert re.match(r"LBA 0000000000000000 Size 00000400 bytes BlkIo [0-9A-F]+\r\n", dump)
    with open(disk, "rb") as whole:
        assert _dump_bytes(dump) == whole.read(1024)

    rom = tmp_path / "rom.bin"
    rom.write_bytes(_option_rom(read_from_disk(partition, "probe.cmp"), compressed=True))
    subprocess.run(["mcopy", "-i", partition, str(rom), "::/rom.bin"], check=True)
    guest.start()
    guest.wait_for_screen(r"^second-done\s*$")
    guest.stop()
    assert "LoadProbe: started" in guest.log
    assert re.fullmatch(r"Image 'FS0:\\rom\.bin' load result: Success\r\n",
                        read_from_disk(partition, "rom.txt").decode())
    assert "ASSERT" not in guest.log
