// The script-control commands: if, else, endif, for, endfor, goto, shift, exit and stall.
#pragma once

#include <Uefi/Hii.h>
#include <Uefi/SystemTable.h>

// Publishes the set's string package under ImageHandle and registers its commands.
//   EFI_DEVICE_ERROR  the package could not be published; nothing is registered.
EFI_STATUS ShellLevel1CommandsRegister(EFI_HANDLE ImageHandle);
// Removes the string package again.
void ShellLevel1CommandsUnregister();
