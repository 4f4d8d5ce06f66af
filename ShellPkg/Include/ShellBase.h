// What every part of the shell shares: the status of a command and the handle of a shell file.
#pragma once

#include <Base/Types.h>

// The result of a command handler, as the UEFI Shell specification numbers it: the low bits of the
// matching EFI_STATUS.
enum SHELL_STATUS : UINT32 {
  SHELL_SUCCESS = 0,
  SHELL_INVALID_PARAMETER = 2,
  SHELL_UNSUPPORTED = 3,
  SHELL_NOT_READY = 6,
  SHELL_DEVICE_ERROR = 7,
  SHELL_WRITE_PROTECTED = 8,
  SHELL_OUT_OF_RESOURCES = 9,
  SHELL_VOLUME_CORRUPTED = 10,
  SHELL_VOLUME_FULL = 11,
  SHELL_NOT_FOUND = 14,
  SHELL_ACCESS_DENIED = 15,
  SHELL_ABORTED = 21,
  SHELL_SECURITY_VIOLATION = 26,
  SHELL_NOT_EQUAL = 27,
};

// An open file of the shell: a file of a volume, or one of the shell's own file objects.
using SHELL_FILE_HANDLE = void*;
