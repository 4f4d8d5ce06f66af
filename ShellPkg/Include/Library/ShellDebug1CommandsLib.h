// The debug commands: memory, I/O and PCI access, variables, compression, files, disks, the
// console mode, the memory map, serial ports and option ROMs.
#pragma once

#include <Uefi/Hii.h>
#include <Uefi/SystemTable.h>

// Publishes the set's string package under ImageHandle, registers its commands under the profile
// "Debug1" and the alias mem for dmem.
//   EFI_DEVICE_ERROR  the package could not be published; nothing is registered.
EFI_STATUS ShellDebug1CommandsRegister(EFI_HANDLE ImageHandle);
// Whether the package was published.
bool ShellDebug1CommandsRegistered();
// Removes the string package again.
void ShellDebug1CommandsUnregister();
