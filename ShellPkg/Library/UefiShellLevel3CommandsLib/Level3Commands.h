// The handlers of the text and console commands.
#pragma once

#include <ShellBase.h>
#include <Uefi/SystemTable.h>

SHELL_STATUS EFIAPI ShellCmdTouch(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdType(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdVer(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdAlias(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdCls(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdEcho(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdPause(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdGetmtc(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdHelp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The command line that Alias stands for, a built-in one first; null when there is none.
// *Volatile (may be null) tells whether it lasts only until the shell ends.
const CHAR16* Level3LookUpAlias(const CHAR16* Alias, bool* Volatile);
