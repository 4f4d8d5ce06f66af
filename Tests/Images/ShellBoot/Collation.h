// A Unicode collation for the shell's tests: case rules of the Latin letters, with wildcards.
#pragma once

#include <Protocol/UnicodeCollation.h>

extern EFI_UNICODE_COLLATION_PROTOCOL gTestCollation;
