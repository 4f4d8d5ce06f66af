// The UEFI Shell dynamic command protocol: a command that another image publishes, which the shell
// runs as one of its own.
#pragma once

#include <Base/Guid.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Uefi/SystemTable.h>

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  static constexpr EFI_GUID kGuid = "3C7200E9-005F-4EA4-87DE-A3DFAC8A27C3"_guid;

  const CHAR16* CommandName;
  SHELL_STATUS(EFIAPI* Handler)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* This,
                                EFI_SYSTEM_TABLE* SystemTable,
                                EFI_SHELL_PARAMETERS_PROTOCOL* ShellParameters,
                                EFI_SHELL_PROTOCOL* Shell);
  // The command's help page in the RFC 4646 Language, in a pool buffer that the caller frees.
  CHAR16*(EFIAPI* GetHelp)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* This, const CHAR8* Language);
};
static_assert(sizeof(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL) == 24);
