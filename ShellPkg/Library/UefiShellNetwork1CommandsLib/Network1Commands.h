// The handlers of the network commands.
#pragma once

#include <Library/ShellLib.h>
#include <Library/ShellNetwork1CommandsLib.h>
#include <ShellBase.h>
#include <Uefi/SystemTable.h>

// Declares the entry points of ping and ifconfig, both with the one signature for shell command
// handlers.
SHELL_STATUS EFIAPI ShellCmdPing(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
SHELL_STATUS EFIAPI ShellCmdIfconfig(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
