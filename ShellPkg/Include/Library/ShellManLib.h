// Help pages in the shell's small man-page format:
//
//   .TH exit 0 "exits the script or shell"     the title line: the command, then a summary
//   .SH NAME                                   a section
//   # a comment, never shown
//   Exits the UEFI Shell or the current script.
//
// A title line ends the page before it. Lines longer than kShellManLineLength characters are cut.
#pragma once

#include <string_view>

#include <Support/PoolString.h>

inline constexpr UINTN kShellManLineLength = 511;

// The text of Command's page in Text: the lines of the sections named in Sections (comma-separated,
// no blanks; null for all) in page order, each followed by CR LF. Command may be a path; its base
// name counts, ignoring case. Only the first page of Text is looked at.
//   EFI_NOT_FOUND         the first page is another command's, or it has no such section text.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS ShellManGetPageText(std::u16string_view Text, const CHAR16* Command,
                               const CHAR16* Sections, PoolString& Help);
