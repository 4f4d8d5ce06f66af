// The lock boxes read straight out of SMRAM, for when MM cannot be asked: through the MM system
// table that the S3 state of MM names, in the first SMRAM range.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// As RestoreLockBox and RestoreAllLockBoxInPlace. Opens SMRAM first, and leaves it open.
EFI_STATUS RestoreLockBoxFromSmram(const EFI_GUID& Guid, void* Buffer, UINTN* Length);
EFI_STATUS RestoreAllLockBoxInPlaceFromSmram();
