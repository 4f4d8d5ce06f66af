// The texts of eficompress and efidecompress.
#pragma once

#include "Debug1Strings.h"

namespace Debug1Str {
enum : EFI_STRING_ID {
  CompressFailed = 576,
  DecompressFailed = 577,
  NotCompressed = 578,
};
}  // namespace Debug1Str

inline constexpr HiiText kCompressTexts[] = {
    {Debug1Str::CompressFailed, u"Unable to compress: %r.\r\n"},
    {Debug1Str::DecompressFailed, u"Unable to decompress: %r.\r\n"},
    {Debug1Str::NotCompressed,
     u"The file does not appear to be a compressed file.  Cannot continue. \"%H%s%N\"\r\n"},
    {Debug1Str::HelpEficompress, WithCrLf(uR"(.TH eficompress 0 "Compresses a file."
.SH NAME
Compresses a file into the UEFI compressed format.
.SH SYNOPSIS
EFICOMPRESS infile outfile
.SH OPTIONS
  infile  - The file to compress; searched along the path when not found.
  outfile - The compressed image to write.
.SH EXAMPLES
  * fs0:\> eficompress driver.efi driver.cmp
)")},
    {Debug1Str::HelpEfidecompress, WithCrLf(uR"(.TH efidecompress 0 "Decompresses a file."
.SH NAME
Decompresses a file in the UEFI compressed format.
.SH SYNOPSIS
EFIDECOMPRESS infile outfile
.SH OPTIONS
  infile  - The compressed image; searched along the path when not found.
  outfile - The file to write.
.SH EXAMPLES
  * fs0:\> efidecompress driver.cmp driver.efi
)")},
};
