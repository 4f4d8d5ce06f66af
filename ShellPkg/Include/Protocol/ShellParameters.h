// The UEFI Shell parameters protocol: the argument vector and standard handles of a program that
// a shell started.
#pragma once

#include <Base/Guid.h>
#include <ShellBase.h>

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  static constexpr EFI_GUID kGuid = "752F3136-4E16-4FDC-A22A-E5F46812F4CA"_guid;

  CHAR16** Argv;  // Argv[0] names the program.
  UINTN Argc;
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
};
static_assert(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL) == 40);
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, StdIn) == 16);
