// The handlers of the script-control commands.
#pragma once

#include <ShellBase.h>
#include <Uefi/SystemTable.h>

SHELL_STATUS EFIAPI ShellCmdIf(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdElse(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdEndif(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdFor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdEndfor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdGoto(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdShift(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdExit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdStall(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Decimal, or hexadecimal after "0x", with an optional "-" read as a negation. False for any other
// text (the shell's own reading would take "abc" as hexadecimal).
bool Level1ReadNumber(const CHAR16* Text, UINT64& Value, bool& Negative);
