// The text and console commands: type, ver, alias, cls, echo, pause, getmtc and help.
#pragma once

#include <Uefi/Hii.h>
#include <Uefi/SystemTable.h>

// Publishes the set's string package under ImageHandle, registers its commands and the alias
// "cat" for type.
//   EFI_DEVICE_ERROR  the package could not be published; nothing is registered.
EFI_STATUS ShellLevel3CommandsRegister(EFI_HANDLE ImageHandle);
// Removes the string package again.
void ShellLevel3CommandsUnregister();
