// stall: waits a number of microseconds.
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "Level1Commands.h"
#include "Level1Strings.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kStall{u"stall", {}, &gLevel1Strings, Level1Str::UnknownFlag};

}  // namespace

SHELL_STATUS EFIAPI ShellCmdStall(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kStall, [](const ShellParamPackage& Params) {
    if (Params.Positional(2) != nullptr) {
      ShellLibPrintHii(gLevel1Strings, Level1Str::TooMany, u"stall");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16* const Text = Params.Positional(1);
    if (Text == nullptr) {
      ShellLibPrintHii(gLevel1Strings, Level1Str::TooFew, u"stall");
      return SHELL_INVALID_PARAMETER;
    }
    UINT64 Microseconds = 0;
    bool Negative = false;
    if (!Level1ReadNumber(Text, Microseconds, Negative) || Negative) {
      ShellLibPrintHii(gLevel1Strings, Level1Str::InvalidArgument, u"stall", Text);
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(gBS->Stall(static_cast<UINTN>(Microseconds)))) {
      ShellLibPrintHii(gLevel1Strings, Level1Str::StallFailed, u"stall");
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  });
}
