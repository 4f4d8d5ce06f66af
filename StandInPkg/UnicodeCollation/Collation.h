// Case and wildcard rules for file names: ASCII and Latin-1 fold, other characters compare as
// they are. The OEM character set of FAT names is Latin-1.
#pragma once

#include <Base/Status.h>
#include <Protocol/UnicodeCollation.h>

CHAR16 ToUpper(CHAR16 Character);
CHAR16 ToLower(CHAR16 Character);

// Negative, zero or positive, as strcmp, without regard to case.
INTN CompareIgnoringCase(const CHAR16* First, const CHAR16* Second);

// "*" matches any run, "?" any one character, "[a-c]" and "[xyz]" one of a set; case does not
// matter. A set that is not closed matches nothing. Takes time in proportion to the product of the
// lengths, never more.
bool MatchesPattern(const CHAR16* String, const CHAR16* Pattern);

// Installs both versions of the protocol on a new handle.
EFI_STATUS InstallUnicodeCollation();
