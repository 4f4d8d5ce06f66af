// How volumes become known: from SEC, from FV-info PPIs, and out of files that hold volumes.
#pragma once

#include "Instance.h"

// Records the boot volume, and starts listening for others.
void InitializeVolumes(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData);

// Announces every volume in a file, unless that was done before. Parent is a copy because the
// records move when one is added. Fails only when not even the first volume could be opened:
// EFI_NOT_FOUND, EFI_SECURITY_VIOLATION, EFI_OUT_OF_RESOURCES
EFI_STATUS ProcessFvFile(PEI_FOUNDATION_INSTANCE& Core, PEI_FOUNDATION_FV_RECORD Parent,
                         EFI_PEI_FILE_HANDLE FileHandle);
