// Lock boxes: named copies of memory that are kept safe from the operating system and restored on
// an S3 wake. In PEI only restoring is possible; a build with SMRAM asks the MM service, one
// without reads the memory table of <Guid/LockBox.h>.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// Copies the box named Guid to Buffer, with *Length its room and then the box's length; or, with
// Buffer and Length both null, back to where it was saved from.
//
// EFI_INVALID_PARAMETER  Only one of Buffer and Length is null.
// EFI_NOT_FOUND          No box has that name.
// EFI_WRITE_PROTECTED    The box may not be restored in place.
// EFI_BUFFER_TOO_SMALL   *Length now holds the box's length.
// EFI_ACCESS_DENIED      The MM service refused.
EFI_STATUS RestoreLockBox(const EFI_GUID& Guid, void* Buffer, UINTN* Length);

// Copies every box that may be restored in place back to where it was saved from.
EFI_STATUS RestoreAllLockBoxInPlace();
