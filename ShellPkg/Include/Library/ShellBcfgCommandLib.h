// The boot and driver option command, bcfg, which is a command set of its own.
#pragma once

#include <Uefi/Hii.h>
#include <Uefi/SystemTable.h>

// Publishes bcfg's string package under the shell's image and registers bcfg under the profile
// ProfileName. ImageHandle and SystemTable are not used.
//   EFI_DEVICE_ERROR  the package could not be published; nothing is registered.
EFI_STATUS BcfgCommandRegister(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable,
                               const CHAR16* ProfileName);
// Whether the string package is published.
bool BcfgCommandRegistered();
// Removes the string package again.
void BcfgCommandUnregister();
