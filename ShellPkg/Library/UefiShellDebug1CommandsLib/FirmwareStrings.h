// The texts of memmap, loadpcirom and sermode.
#pragma once

#include "Debug1Strings.h"

namespace Debug1Str {
enum : EFI_STRING_ID {
  MemmapFailed = 567,
  MemmapHeader = 568,
  MemmapEntry = 569,
  MemmapOtherEntry = 570,
  MemmapSummary = 571,
  MemmapOtherSummary = 572,
  MemmapTotal = 573,
  MemmapSfoEntry = 574,
  MemmapSfoSummary = 575,
  RomLoadResult = 582,
  RomCorrupt = 583,
  RomNotLoaded = 584,
  RomNotStarted = 585,
  SerNoPorts = 600,
  SerNotFound = 601,
  SerNotSerial = 602,
  SerSet = 603,
  SerNotSet = 604,
  SerLine = 605,
  SerUnsupported = 606,
  SerBroken = 607,
};
}  // namespace Debug1Str

inline constexpr HiiText kFirmwareTexts[] = {
    {Debug1Str::MemmapFailed, u"%H%s%N: Unable to get memory map\r\n"},
    {Debug1Str::MemmapHeader,
     u"Type       Start            End              # Pages          Attributes\r\n"},
    {Debug1Str::MemmapEntry, u"% -10s %016LX-%016LX %016LX %016LX\r\n"},
    {Debug1Str::MemmapOtherEntry, u"%08x   %016LX-%016LX %016LX %016LX\r\n"},
    {Debug1Str::MemmapSummary,
     u" \r\n"
     u"  Reserved  : %,14ld Pages (%,ld Bytes)\r\n"
     u"  LoaderCode: %,14ld Pages (%,ld Bytes)\r\n"
     u"  LoaderData: %,14ld Pages (%,ld Bytes)\r\n"
     u"  BS_Code   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  BS_Data   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  RT_Code   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  RT_Data   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  ACPI_Recl : %,14ld Pages (%,ld Bytes)\r\n"
     u"  ACPI_NVS  : %,14ld Pages (%,ld Bytes)\r\n"
     u"  MMIO      : %,14ld Pages (%,ld Bytes)\r\n"
     u"  MMIO_Port : %,14ld Pages (%,ld Bytes)\r\n"
     u"  PalCode   : %,14ld Pages (%,ld Bytes)\r\n"
     u"  Available : %,14ld Pages (%,ld Bytes)\r\n"
     u"  Persistent: %,14ld Pages (%,ld Bytes)\r\n"},
    {Debug1Str::MemmapOtherSummary, u"  %08x  : %,14ld Pages (%,ld Bytes)\r\n"},
    {Debug1Str::MemmapTotal,
     u"              -------------- \r\nTotal Memory: %,14ld MB (%,ld Bytes)\r\n"},
    {Debug1Str::MemmapSfoEntry, u"MemoryMap,\"%s\",\"%LX\",\"%LX\",\"%LX\",\"%LX\"\r\n"},
    {Debug1Str::MemmapSfoSummary,
     u"MemoryMapSummary,\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\","
     u"\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\",\"%Ld\"\r\n"},
    {Debug1Str::RomLoadResult, u"Image '%B%s%N' load result: %r\r\n"},
    {Debug1Str::RomCorrupt, u"%H%s%N: File '%B%s%N' Image %d is corrupt.\r\n"},
    {Debug1Str::RomNotLoaded, u"%H%s%N: File '%B%s%N' Image %d unable to load.\r\n"},
    {Debug1Str::RomNotStarted, u"%H%s%N: File '%B%s%N' Image %d unable to start.\r\n"},
    {Debug1Str::SerNoPorts, u"%H%s%N: No serial ports found.\r\n"},
    {Debug1Str::SerNotFound, u"%H%s%N: No serial port or specified serial port found.\r\n"},
    {Debug1Str::SerNotSerial, u"%H%s%N: Handle %H%02x%N is not a serial device handle.\r\n"},
    {Debug1Str::SerSet, u"Mode set on handle %H%02x%N successfully.\r\n"},
    {Debug1Str::SerNotSet, u"%H%s%N: Mode change on handle %H%02x%N was not successful.\r\n"},
    {Debug1Str::SerLine, u"%x(%08x) - (%ld, %c, %d, %s)\r\n"},
    {Debug1Str::SerUnsupported,
     u"%H%s%N: One or more of the new settings is not supported on handle %H%02x%N.\r\n"},
    {Debug1Str::SerBroken,
     u"%H%s%N: The serial device on handle %H%02x%N is not functioning correctly.\r\n"},
    {Debug1Str::HelpMemmap, WithCrLf(uR"(.TH memmap 0 "Shows the memory map."
.SH NAME
Displays the UEFI memory map, with the pages of each memory type.
.SH SYNOPSIS
MEMMAP [-b] [-sfo]
.SH OPTIONS
  -b   - Stops after each screen.
  -sfo - Writes the standard format that parse reads.
.SH EXAMPLES
  * Shell> memmap -b
)")},
    {Debug1Str::HelpLoadpcirom,
     WithCrLf(uR"(.TH loadpcirom 0 "Loads the drivers of PCI option ROM files."
.SH NAME
Loads and starts the UEFI drivers held in PCI option ROM image files.
.SH SYNOPSIS
LoadPciRom [-nc] romfile [romfile...]
.SH OPTIONS
  -nc     - Does not connect the drivers to the controllers afterwards.
  romfile - A ROM file, or a pattern with *, ? and [].
.SH EXAMPLES
  * fs0:\> loadpcirom nic.rom
)")},
    {Debug1Str::HelpSermode,
     WithCrLf(uR"(.TH sermode 0 "Shows or sets the attributes of serial ports."
.SH NAME
Displays or sets the baud rate, parity, data bits and stop bits of serial ports.
.SH SYNOPSIS
SERMODE [handle [baudrate parity databits stopbits]]
.SH OPTIONS
  handle   - The handle number of a serial port, hexadecimal, as dh shows it.
  baudrate - The baud rate, such as 115200.
  parity   - d (default), n (none), e (even), o (odd), m (mark) or s (space).
  databits - 4, 7 or 8.
  stopbits - 0 (default), 1, 15 (one and a half) or 2.
.SH EXAMPLES
  * Shell> sermode 6A 9600 n 8 1
)")},
};
