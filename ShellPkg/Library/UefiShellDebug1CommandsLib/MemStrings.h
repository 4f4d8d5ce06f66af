// The texts of dmem and mm.
#pragma once

#include "Debug1Strings.h"

namespace Debug1Str {
enum : EFI_STRING_ID {
  DmemHeader = 579,
  DmemMmioHeader = 580,
  DmemSystemTable = 581,
  MmNotAligned = 586,
  MmNotPciAddress = 587,
  MmMmio = 588,
  MmIo = 589,
  MmPci = 590,
  MmMem = 591,
  MmPcie = 592,
  MmAddress = 593,
  MmValue = 594,
  MmBadInput = 595,
};
}  // namespace Debug1Str

inline constexpr HiiText kMemTexts[] = {
    {Debug1Str::DmemHeader, u"Memory Address %016LX %X Bytes\r\n"},
    {Debug1Str::DmemMmioHeader, u"Memory Mapped IO Address %016LX %X Bytes\r\n"},
    {Debug1Str::DmemSystemTable,
     u"\r\nValid EFI Header at Address %016Lx\r\n"
     u"---------------------------------------------\r\n"
     u"System: Table Structure size %08x revision %08x\r\n"
     u"ConIn (%016LX) ConOut (%016LX) StdErr (%016LX)\r\n"
     u"Runtime Services %016LX\r\n"
     u"Boot Services    %016LX\r\n"
     u"SAL System Table %016LX\r\n"
     u"ACPI Table       %016LX\r\n"
     u"ACPI 2.0 Table   %016LX\r\n"
     u"MPS Table        %016LX\r\n"
     u"SMBIOS Table     %016LX\r\n"},
    {Debug1Str::MmNotAligned, u"%H%s%N: Address parameter %016LX is not aligned.\r\n"},
    {Debug1Str::MmNotPciAddress,
     u"%H%s%N: Address parameter %016LX is not a valid PCI/PCIE address.\r\n"},
    {Debug1Str::MmMmio, u"%HMMIO%N"},
    {Debug1Str::MmIo, u"%HIO%N"},
    {Debug1Str::MmPci, u"%HPCI%N"},
    {Debug1Str::MmMem, u"%HMEM%N"},
    {Debug1Str::MmPcie, u"%HPCIE%N"},
    {Debug1Str::MmAddress, u"  0x%016lx : "},
    {Debug1Str::MmValue, u"0x%0*lx"},
    {Debug1Str::MmBadInput, u"%H%s%N: Input had incorrect format\r\n"},
    {Debug1Str::HelpDmem, WithCrLf(uR"(.TH dmem 0 "Dumps memory."
.SH NAME
Displays the contents of system or device memory as hexadecimal bytes.
.SH SYNOPSIS
DMEM [-b] [address] [size] [-MMIO]
.SH OPTIONS
  -b      - Stops after each screen.
  address - The first address, hexadecimal; the system table by default, which
            is then explained.
  size    - The number of bytes, hexadecimal (0x200 by default).
  -MMIO   - Reads through the PCI root bridge's memory access.
.SH EXAMPLES
  * Shell> dmem 0xB0000000 40 -mmio
)")},
    {Debug1Str::HelpMm, WithCrLf(uR"(.TH mm 0 "Shows or changes memory, I/O and PCI registers."
.SH NAME
Displays or modifies memory, memory-mapped I/O, I/O ports and PCI configuration space.
.SH SYNOPSIS
MM Address [Value] [-w 1|2|4|8] [-MEM | -MMIO | -IO | -PCI | -PCIE] [-n]
.SH OPTIONS
  Address - Hexadecimal. For -PCI ssssbbddffrr, for -PCIE ssssbbddffrrr
            (segment, bus, device, function, register).
  Value   - The value to write, hexadecimal.
  -w      - The width of each access in bytes (1 by default).
  -MEM    - System memory (the default).
  -MMIO   - Memory-mapped I/O.
  -IO     - I/O ports.
  -PCI    - PCI configuration space.
  -PCIE   - PCI Express configuration space.
  -n      - Shows the value once, without asking for new ones.
.SH DESCRIPTION
Without a value each address is shown and a new value asked for: Enter keeps
it, q ends.
.SH EXAMPLES
  * Shell> mm 402 5A -io
  * Shell> mm 0000001F0000 -pci -w 4 -n
)")},
};
