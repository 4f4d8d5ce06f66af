// The settings that are kept in UEFI variables.
#pragma once

#include <Library/PcdDatabaseLib.h>

// Without the variable, the setting keeps the value that it has.
void RefreshFromVariable(const PcdSetting& Setting, UINTN GetSize);

// Returns the variable service's status. A failure leaves the setting as it was.
EFI_STATUS StoreInVariable(PcdDatabases Databases, const PcdSetting& Setting, ByteSpan Value);

// Does nothing while there is no variable lock protocol.
void HiiReadOnlyVariablesLock(PcdDatabases Databases);
