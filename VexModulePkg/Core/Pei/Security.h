// The decision whether a module may run, or a volume be opened.
#pragma once

#include "Instance.h"

// Adopts the first security PPI that is ever installed.
void WatchForSecurityPpi(PEI_FOUNDATION_INSTANCE& Core);

// Without a security PPI, only a signed file that is untested or failed its test is refused.
bool IsFileRefused(PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FV_HANDLE VolumeHandle,
                   EFI_PEI_FILE_HANDLE FileHandle, UINT32 AuthenticationStatus);
