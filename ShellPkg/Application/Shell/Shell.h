// The shell's life: start options, defaults, banner, startup step, prompt loop and teardown.
#pragma once

#include <Protocol/Shell.h>
#include <Support/PoolString.h>
#include <Uefi/SystemTable.h>

// The version of the UEFI Shell specification that the shell follows.
inline constexpr UINT32 kShellMajorVersion = 2;
inline constexpr UINT32 kShellMinorVersion = 2;

// The start options, one bit each.
enum ShellStartOption : UINT32 {
  StartupOption = 1u << 0,
  NoStartupOption = 1u << 1,
  NoConsoleOutOption = 1u << 2,
  NoConsoleInOption = 1u << 3,
  NoInterruptOption = 1u << 4,
  NoMapOption = 1u << 5,
  NoVersionOption = 1u << 6,
  DelayOption = 1u << 7,
  ExitOption = 1u << 8,
  NoNestOption = 1u << 9,
};

struct ShellStartSettings {
  UINT32 Options = 0;
  UINTN Delay = 5;         // Countdown seconds before the startup script.
  PoolString FileName;     // The program named on the command line.
  PoolString FileOptions;  // Its arguments, quoted where they hold a blank.
};

// Reads the start options of Argv; Argv[0] is the shell's own name.
//   EFI_INVALID_PARAMETER  an unknown "-" option, which has been reported.
EFI_STATUS ShellParseStartOptions(std::span<CHAR16* const> Argv, ShellStartSettings& Settings);

// From the registered commands to the return of the image: the exit code when an exit was
// requested, else the status of the first failing step or EFI_SUCCESS.
EFI_STATUS ShellMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
