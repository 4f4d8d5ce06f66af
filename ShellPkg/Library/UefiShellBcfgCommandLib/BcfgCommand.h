// The handler of bcfg.
#pragma once

#include <ShellBase.h>
#include <Uefi/SystemTable.h>

SHELL_STATUS EFIAPI ShellCmdBcfg(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
