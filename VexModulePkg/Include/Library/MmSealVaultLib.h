// Lock boxes: named copies of memory that are kept safe from the operating system and restored on
// an S3 wake. In PEI only restoring is possible; a build with SMRAM asks the MM service, one
// without reads the memory table of <Guid/LockBox.h>. In MM the boxes lie in SMRAM, and the last
// three routines make and change them.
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

// Keeps a copy of Length bytes at Buffer under Guid.
//
// EFI_INVALID_PARAMETER  Buffer is null or Length is 0.
// EFI_ALREADY_STARTED    A box has that name.
// EFI_OUT_OF_RESOURCES
EFI_STATUS SaveLockBox(const EFI_GUID& Guid, const void* Buffer, UINTN Length);

// Overwrites Length bytes at Offset of the box. A box restored only on S3 grows to fit.
//
// EFI_INVALID_PARAMETER  Buffer is null, Length is 0, or Offset + Length wraps.
// EFI_NOT_FOUND          No box has that name.
// EFI_BUFFER_TOO_SMALL   The box is smaller and may not grow.
// EFI_OUT_OF_RESOURCES
EFI_STATUS UpdateLockBox(const EFI_GUID& Guid, UINTN Offset, const void* Buffer, UINTN Length);

// Replaces the box's attributes, of which it may have at most one.
//
// EFI_INVALID_PARAMETER  An unknown bit, both bits, or the other bit than the box has.
// EFI_NOT_FOUND          No box has that name.
EFI_STATUS SetLockBoxAttributes(const EFI_GUID& Guid, UINT64 Attributes);

// In MM, the library's start and end, which the lock-box service's entry runs around its own. The
// start installs the queue of boxes in the MM configuration table, unless another image did, and
// follows ready-to-lock, the end of DXE and the end of an S3 resume; the end is only for a service
// that failed to start.
EFI_STATUS MmSealVaultSmmConstructor();
void MmSealVaultSmmDestructor();
