// getmtc: the platform's next monotonic count.
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

// Takes one new count from the boot services and prints it, refusing any argument.
constexpr SHELL_COMMAND_SHAPE kGetmtc{u"getmtc", {}, &gLevel3Strings, Level3Str::UnknownFlag};

}  // namespace

SHELL_STATUS EFIAPI ShellCmdGetmtc(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kGetmtc, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 1) {
      Level3Print(Level3Str::TooMany, u"getmtc");
      return SHELL_INVALID_PARAMETER;
    }
    UINT64 Count = 0;
    // The call advances the platform's counter, so running the command uses up a value.
    const EFI_STATUS Status = gBS->GetNextMonotonicCount(&Count);
    // A security violation keeps its own exit code; other errors become a device error, and
    // neither prints a message.
    if (Status == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
    if (EFI_ERROR(Status)) return SHELL_DEVICE_ERROR;
    Level3Print(Level3Str::MonotonicCount, Count);
    return SHELL_SUCCESS;
  });
}
