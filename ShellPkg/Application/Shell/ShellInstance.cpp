// The shell protocol on the shell's image.
#include "ShellInstance.h"

#include <Library/UefiLib.h>

EFI_SHELL_PROTOCOL* ShellInstance() {
  EFI_SHELL_PROTOCOL* Shell = nullptr;
  if (EFI_ERROR(HandleProtocol(gImageHandle, Shell))) return nullptr;
  return Shell;
}
