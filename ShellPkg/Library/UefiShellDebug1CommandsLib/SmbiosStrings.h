// The texts of smbiosview.
#pragma once

#include "Debug1Strings.h"

namespace Debug1Str {
enum : EFI_STRING_ID {
  SmbiosNoTable = 900,
  SmbiosDamaged,
  SmbiosNoMemory,
  SmbiosEntryPoint,
  SmbiosEntryPoint64,
  SmbiosAnchor,
  SmbiosChecksum,
  SmbiosEntryLength,
  SmbiosVersion,
  SmbiosCount,
  SmbiosMaxSize,
  SmbiosTableAddress,
  SmbiosTableLength,
  SmbiosRevision,
  SmbiosBcdRevision,
  SmbiosInterAnchor,
  SmbiosInterChecksum,
  SmbiosFormattedArea,
  SmbiosDocrev,
  SmbiosTableMaxSize,
  SmbiosQueryHeader,
  SmbiosQueryAnyType,
  SmbiosQueryType,
  SmbiosQueryAnyHandle,
  SmbiosQueryHandle,
  SmbiosShowType,
  SmbiosStructureHeader,
  SmbiosStructureIndex,
  SmbiosStructureAddress,
  SmbiosStatType,
  SmbiosStatHandle,
  SmbiosStatOffset,
  SmbiosStatLength,
  SmbiosStatIndex,
  SmbiosDump,
  SmbiosDumpSize,
};
}  // namespace Debug1Str

inline constexpr HiiText kSmbiosTexts[] = {
    {Debug1Str::SmbiosNoTable, u"Cannot get SMBIOS Table\r\n"},
    {Debug1Str::SmbiosDamaged, u"SmbiosView: SMBIOS table damaged\r\n"},
    {Debug1Str::SmbiosNoMemory, u"SmbiosView: Out of memory\r\n"},
    {Debug1Str::SmbiosEntryPoint, u"%HSMBIOS Entry Point Structure:%N\r\n"},
    {Debug1Str::SmbiosEntryPoint64, u"%HSMBIOS 3.0 (64-bit) Entry Point Structure:%N\r\n"},
    {Debug1Str::SmbiosAnchor, u"Anchor String:        %a\r\n"},
    {Debug1Str::SmbiosChecksum, u"EPS Checksum:         0x%x\r\n"},
    {Debug1Str::SmbiosEntryLength, u"Entry Point Len:      %d\r\n"},
    {Debug1Str::SmbiosVersion, u"Version:              %d.%d\r\n"},
    {Debug1Str::SmbiosCount, u"Number of Structures: %d\r\n"},
    {Debug1Str::SmbiosMaxSize, u"Max Struct size:      %d\r\n"},
    {Debug1Str::SmbiosTableAddress, u"Table Address:        0x%p\r\n"},
    {Debug1Str::SmbiosTableLength, u"Table Length:         %d\r\n"},
    {Debug1Str::SmbiosRevision, u"Entry Point revision: 0x%x\r\n"},
    {Debug1Str::SmbiosBcdRevision, u"SMBIOS BCD Revision:  0x%x\r\n"},
    {Debug1Str::SmbiosInterAnchor, u"Inter Anchor:         %a\r\n"},
    {Debug1Str::SmbiosInterChecksum, u"Inter Checksum:       0x%x\r\n"},
    {Debug1Str::SmbiosFormattedArea, u"Formatted Area:  \r\n"},
    {Debug1Str::SmbiosDocrev, u"SMBIOS Docrev:        0x%x\r\n"},
    {Debug1Str::SmbiosTableMaxSize, u"Table Max Size:       %d\r\n"},
    {Debug1Str::SmbiosQueryHeader, u"Query Structure, conditions are:\r\n"},
    {Debug1Str::SmbiosQueryAnyType, u"QueryType   = Random \r\n"},
    {Debug1Str::SmbiosQueryType, u"QueryType   = %d\r\n"},
    {Debug1Str::SmbiosQueryAnyHandle, u"QueryHandle = Random\r\n"},
    {Debug1Str::SmbiosQueryHandle, u"QueryHandle = 0x%x\r\n"},
    {Debug1Str::SmbiosShowType, u"ShowType    = "},
    {Debug1Str::SmbiosStructureHeader, u"Type=%d, Handle=0x%x\r\nDump Structure as:\r\n"},
    {Debug1Str::SmbiosStructureIndex, u"Index=%d,Length=0x%x,"},
    {Debug1Str::SmbiosStructureAddress, u"Addr=0x%p\r\n"},
    {Debug1Str::SmbiosStatType, u"Type=%03d   "},
    {Debug1Str::SmbiosStatHandle, u"Handle=0x%04x   "},
    {Debug1Str::SmbiosStatOffset, u"Offset=0x%04x   "},
    {Debug1Str::SmbiosStatLength, u"Length=0x%04x\r\n"},
    {Debug1Str::SmbiosStatIndex, u"Index=%04d   "},
    {Debug1Str::SmbiosDump, u"Dump "},
    {Debug1Str::SmbiosDumpSize, u"\r\nsize=%d:\r\n"},
    {Debug1Str::HelpSmbiosview, WithCrLf(uR"(.TH smbiosview 0 "Shows the SMBIOS tables."
.SH NAME
Displays the SMBIOS entry points and structures that the firmware publishes.
.SH SYNOPSIS
SMBIOSVIEW [-t SmbiosType]|[-h SmbiosHandle]|[-s]|[-a]
.SH OPTIONS
  -t - Displays all structures of SmbiosType.
  -h - Displays the structure with SmbiosHandle, in hexadecimal.
  -s - Displays a statistics table of all structures.
  -a - Displays all information.
.SH EXAMPLES
  * Shell> smbiosview -t 4
)")},
};
