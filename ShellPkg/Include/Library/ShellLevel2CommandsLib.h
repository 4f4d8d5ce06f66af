// The file and directory commands: attrib, cd, mkdir, ls, rm and vol.
#pragma once

#include <Uefi/Hii.h>
#include <Uefi/SystemTable.h>

// Publishes the set's string package under ImageHandle, registers its commands and the aliases
// del, dir, md, cd.. and cd\.
//   EFI_DEVICE_ERROR  the package could not be published; nothing is registered.
EFI_STATUS ShellLevel2CommandsRegister(EFI_HANDLE ImageHandle);
// Removes the string package again.
void ShellLevel2CommandsUnregister();
