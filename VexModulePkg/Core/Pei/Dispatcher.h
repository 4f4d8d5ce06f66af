// Runs the modules of every known volume, each when its dependencies are met.
#pragma once

#include "Instance.h"

// Returns when no further module can run. It does not return from the module that installs memory:
// the foundation calls it again after the move, and it goes on from the instance's cursor.
void DispatchModules(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData);

// Whether the file has no dependency expression, or one that holds.
bool AreDependenciesMet(PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FILE_HANDLE FileHandle);

EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);
