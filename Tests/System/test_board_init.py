"""The platform's PEI module on QEMU: what it finds, what it refuses, and the memory map that it
leaves for DXE, read back from guest memory."""

import re
import struct
import uuid

import pytest

RESOURCE, ALLOCATION, GUID, FV, CPU, END = 3, 2, 4, 5, 6, 0xFFFF
SYSTEM_MEMORY, MMIO, IO, RESERVED = 0, 1, 2, 5


def hobs(guest):
    """(type, body) of each HOB in the list that the stand-in DXE foundation was given."""
    start = int(re.search(r"DxeHandOffProbe: HOB list at (\w+)", guest.log)[1], 16)
    memory = guest.read_memory(start, 0x10000)
    offset = 0
    while True:
        kind, length = struct.unpack_from("<HH", memory, offset)
        if kind == END:
            return
        yield kind, memory[offset + 8:offset + length]
        offset += length


def resources(guest):
    return [struct.unpack_from("<16xIIQQ", body) for kind, body in hobs(guest) if kind == RESOURCE]


def allocations(guest):
    return [struct.unpack_from("<16xQQI", body) for kind, body in hobs(guest) if kind == ALLOCATION]


def boot_to_dxe(boot, build="smm", **options):
    guest = boot(f"dxe-handoff-{build}", smm=build == "smm", **options)
    guest.wait_for_log(r"^DxeHandOffProbe: \d+ database HOBs")
    return guest


@pytest.fixture(scope="module")
def q35(shared_boot):
    guest = shared_boot("dxe-handoff-smm", smm=True, smp="4,maxcpus=8")
    guest.wait_for_log(r"^DxeHandOffProbe: \d+ database HOBs")
    return guest


def test_it_finds_the_machine_and_installs_memory_below_tseg(q35):
    for line in ["QemuFwCfg interface (DMA) is supported.",
                 "MaxCpuCountInitialization: BootCpuCount=4 mMaxCpuCount=8",
                 "Q35TsegMbytesInitialization: QEMU offers an extended TSEG (16 MB)",
                 "PublishPeiMemory: mPhysMemAddressWidth=36 PeiMemoryCap=65800 KB",
                 "PeiInstallPeiMemory MemoryBegin 0x1AFBE000, MemoryLength 0x4042000",
                 "Old Stack size 40960, New stack size 131072",
                 "Stack Hob: BaseAddress=0x1AFBE000 Length=0x20000",
                 "DXE IPL Entry"]:
        assert line + "\n" in q35.log


def test_it_describes_ram_tseg_and_the_windows(q35):
    ram, mmio = 0x3C07, 0x407
    found = resources(q35)
    for resource in [(SYSTEM_MEMORY, ram, 0x30000 + 0x20000, 0x50000),  # Around the SMRAM at 0x30000.
                     (RESERVED, ram, 0x30000, 0x20000),
                     (SYSTEM_MEMORY, ram, 0x100000, 0x1F000000 - 0x100000),
                     (RESERVED, ram, 0x1F000000, 0x1000000),
                     (MMIO, mmio, 0xC0000000, 0x3C000000),
                     (RESERVED, mmio, 0xB0000000, 0x10000000),
                     (MMIO, mmio, 0xFEE00000, 0x100000),
                     (IO, 3, 0x6000, 0xA000)]:
        assert resource in found
    kept = allocations(q35)
    for allocation in [(0x1F000000, 0x1000000, 0), (0x30000, 0x20000, 0), (0x820000, 0xE0000, 4),
                       (0x900000, 0xC00000, 4), (0xB0000000, 0x10000000, 0)]:
        assert allocation in kept
    assert [struct.unpack_from("<B", body)[0] for kind, body in hobs(q35) if kind == CPU] == [36]
    assert [struct.unpack_from("<QQ", body) for kind, body in hobs(q35) if kind == FV] == [
        (0x900000, 0xC00000)]


def guid_hobs(guest, name):
    return [body[16:] for kind, body in hobs(guest) if kind == GUID and body[:16] == name.bytes_le]


def test_status_codes_go_through_the_router_to_the_ring(q35):
    (handlers,) = guid_hobs(q35, uuid.UUID("E701458C-4900-4CA5-B772-3D37949F7927"))
    count, sink = struct.unpack_from("<QQ", handlers)
    assert count == 1 and sink != 0
    (ring,) = guid_hobs(q35, uuid.UUID("060CC026-4C0D-4DDA-8F41-595FEF00A502"))
    _, _, capacity = struct.unpack_from("<HHI", ring)
    assert capacity == 85 and len(ring) == 1032


def test_it_opens_the_pci_express_window(q35):
    assert re.search(r"00000000b0000000-00000000bfffffff .*pcie-mmcfg-mmio", q35.monitor("info mtree"))


def test_ram_above_4_gib_comes_from_the_e820_table(boot):
    guest = boot_to_dxe(boot, "plain", memory="6G", extra=["-global", "ICH9-LPC.disable_s3=1"])
    assert (SYSTEM_MEMORY, 0x3C07, 0x100000000, 0x100000000) in resources(guest)
    assert "GetFirstNonAddress: Pci64Base=0x800000000 Pci64Size=0x800000000\n" in guest.log


def test_the_smram_build_stops_when_the_host_offers_s3(boot):
    guest = boot("smm", machine="q35,smm=on", smm=False,
                 extra=["-global", "driver=cfi.pflash01,property=secure,value=on"])
    for text in ["WakePathPei doesn't support X64 PEI + SMM yet.",
                 "Please disable S3 on the QEMU command line (see the README),",
                 'or build QUAB with "QuabPkgIa32X64.dsc".']:
        guest.wait_for_log(rf"^S3Verification: {re.escape(text)}$")
    guest.wait_for_log(r"^ASSERT ")
    assert "DXE IPL Entry" not in guest.log


def test_the_smram_build_refuses_the_pc_machine(boot):
    guest = boot("smm", machine="pc", smm=False, extra=["-global", "PIIX4_PM.disable_s3=1"])
    guest.wait_for_log(r"^Q35BoardVerification: no TSEG \(SMRAM\) on host bridge DID=0x1237; "
                       r"only DID=0x29C0 \(Q35\) is supported$")
    guest.wait_for_log(r"^ASSERT ")
