// Makes modules ready to run: in place at first, in pages of their own once there is memory.
#pragma once

#include "Instance.h"

struct LoadedModule {
  EFI_PHYSICAL_ADDRESS EntryPoint;
  UINT32 AuthenticationState;
};

// Installs this image's load-file PPI, in place of that of the image that ran before.
void InstallImageLoader(PEI_FOUNDATION_INSTANCE& Core);

// Tries every load-file PPI in turn. State is the module's.
// EFI_NOT_FOUND    None of them can load the file.
// EFI_UNSUPPORTED  It is not for this processor, or is to be shadowed and cannot move.
EFI_STATUS LoadModule(PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FILE_HANDLE FileHandle,
                      PeimProgress State, LoadedModule& Module);
