// The texts of comp, setsize, mode and dblk.
#pragma once

#include "Debug1Strings.h"

namespace Debug1Str {
enum : EFI_STRING_ID {
  SizeNotChanged = 556,
  SizeChanged = 557,
  DblkHeader = 558,
  CompDifference = 559,
  CompEof = 560,
  CompDifferences = 561,
  CompNoDifferences = 562,
  ModeNotChanged = 563,
  ModeNotFound = 564,
  ModeHeader = 565,
  ModeLine = 566,
};
}  // namespace Debug1Str

inline constexpr HiiText kFileTexts[] = {
    {Debug1Str::SizeNotChanged, u"%H%s%N: Unable to change size on '%B%s%N'\r\n"},
    {Debug1Str::SizeChanged, u"Size changed on '%B%s%N'.\r\n"},
    {Debug1Str::DblkHeader, u"LBA %016LX Size %08x bytes BlkIo %0x\r\n"},
    {Debug1Str::CompDifference, u"Difference #% 2u:\r\n"},
    {Debug1Str::CompEof, u" <EOF>"},
    {Debug1Str::CompDifferences, u"[difference(s) encountered] \r\n"},
    {Debug1Str::CompNoDifferences, u"[no differences encountered]\r\n"},
    {Debug1Str::ModeNotChanged, u"%H%s%N: Unable to change the mode.\r\n"},
    {Debug1Str::ModeNotFound, u"%H%s%N: No matching mode found to set\r\n"},
    {Debug1Str::ModeHeader, u"Available modes for console output device.\r\n"},
    {Debug1Str::ModeLine, u"  Col % 5d Row % 5d  %c\r\n"},
    {Debug1Str::HelpComp, WithCrLf(uR"(.TH comp 0 "Compares two files."
.SH NAME
Compares the contents of two files byte by byte.
.SH SYNOPSIS
COMP [-b] file1 file2
.SH OPTIONS
  -b    - Stops after each screen.
  -n    - The number of differences to show (10 by default), or all.
  -s    - The number of bytes shown of each difference (4 by default).
  file1 - The first file; searched along the path when not found.
  file2 - The second file.
.SH DESCRIPTION
Addresses count from 1. A file that ends first shows <EOF>.
.SH EXAMPLES
  * fs0:\> comp -n all a.bin b.bin
)")},
    {Debug1Str::HelpSetsize, WithCrLf(uR"(.TH setsize 0 "Changes the size of files."
.SH NAME
Truncates or extends files to a size; a missing file is created.
.SH SYNOPSIS
SETSIZE size file [file...]
.SH OPTIONS
  size - The new size in bytes: decimal, or hexadecimal after 0x.
  file - The files to change.
.SH EXAMPLES
  * fs0:\> setsize 0x100 a.bin
)")},
    {Debug1Str::HelpMode, WithCrLf(uR"(.TH mode 0 "Shows or changes the console output mode."
.SH NAME
Lists the text modes of the console output, or sets one.
.SH SYNOPSIS
MODE [col row]
.SH OPTIONS
  col - The number of columns of the mode to set.
  row - The number of rows.
.SH EXAMPLES
  * Shell> mode 80 25
)")},
    {Debug1Str::HelpDblk, WithCrLf(uR"(.TH dblk 0 "Dumps blocks of a block device."
.SH NAME
Shows the contents of blocks of a block device as hexadecimal bytes.
.SH SYNOPSIS
DBLK device [lba] [blocks] [-b]
.SH OPTIONS
  device - The map name of the device, such as blk0:.
  lba    - The first block, hexadecimal (0 by default).
  blocks - The number of blocks, hexadecimal (1 by default, at most 0x10).
  -b     - Stops after each screen.
.SH EXAMPLES
  * Shell> dblk blk0: 0 2
)")},
};
