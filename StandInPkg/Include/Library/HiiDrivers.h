// The entry points of the HII database and of the form browser, which host tests also start.
#pragma once

#include <Uefi/SystemTable.h>

// Installs the database, string and configuration routing protocols.
EFI_STATUS HiiDatabaseMain(EFI_HANDLE Image, EFI_SYSTEM_TABLE* System);

// Installs the form browser protocol and its extension. The display engine may come later.
EFI_STATUS FormBrowserMain(EFI_HANDLE Image, EFI_SYSTEM_TABLE* System);
