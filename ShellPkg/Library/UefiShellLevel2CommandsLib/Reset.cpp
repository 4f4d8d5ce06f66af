// reset: restarts or powers off the machine, optionally into the firmware's setup.
#include <Guid/GlobalVariable.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kResetFlags[] = {{u"-w", SHELL_PARAM_KIND::Value},
                                            {u"-s", SHELL_PARAM_KIND::Value},
                                            {u"-c", SHELL_PARAM_KIND::Value},
                                            {u"-fwui", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kReset{u"reset", kResetFlags, &gLevel2Strings,
                                     Level2Str::UnknownFlag};

// Asks the boot manager for its setup page at the next boot, when it offers one.
SHELL_STATUS RequestFirmwareUi() {
  UINT64 Supported = 0;
  UINTN Size = sizeof Supported;
  if (EFI_ERROR(gRT->GetVariable(EFI_OS_INDICATIONS_SUPPORT_VARIABLE_NAME, &kGlobalVariableGuid,
                                 nullptr, &Size, &Supported)) ||
      Size != sizeof Supported) {
    return SHELL_UNSUPPORTED;
  }
  if ((Supported & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0) return SHELL_SUCCESS;
  UINT64 Indications = 0;
  Size = sizeof Indications;
  if (EFI_ERROR(gRT->GetVariable(EFI_OS_INDICATIONS_VARIABLE_NAME, &kGlobalVariableGuid, nullptr,
                                 &Size, &Indications))) {
    Indications = 0;
  }
  Indications |= EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  if (EFI_ERROR(gRT->SetVariable(EFI_OS_INDICATIONS_VARIABLE_NAME, &kGlobalVariableGuid,
                                 kVariableNvBsRt, sizeof Indications, &Indications))) {
    return SHELL_UNSUPPORTED;
  }
  return SHELL_SUCCESS;
}

UINTN ReasonSize(const CHAR16* Reason) {
  return Reason != nullptr ? (std::u16string_view{Reason}.size() + 1) * sizeof(CHAR16) : 0;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdReset(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kReset, [](const ShellParamPackage& Params) {
    const bool Warm = Params.HasFlag(u"-w");
    const bool Shutdown = Params.HasFlag(u"-s");
    const bool Cold = Params.HasFlag(u"-c");
    // Conflicts are refused before anything is written.
    if (Params.PositionalCount() > 1 || (Warm && (Shutdown || Cold)) || (Shutdown && Cold)) {
      Level2Print(Level2Str::TooMany, u"reset");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.HasFlag(u"-fwui")) {
      const SHELL_STATUS Status = RequestFirmwareUi();
      if (Status != SHELL_SUCCESS) return Status;
    }
    if (Warm) {
      const CHAR16* const Reason = Params.Value(u"-w");
      gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, ReasonSize(Reason), Reason);
    } else if (Shutdown) {
      const CHAR16* const Reason = Params.Value(u"-s");
      ShellLibWriteText(Formatted(u"Reset with %s (%d bytes)\r\n", Reason, ReasonSize(Reason)));
      gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, ReasonSize(Reason), Reason);
    } else {
      const CHAR16* const Reason = Params.Value(u"-c");
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, ReasonSize(Reason), Reason);
    }
    return SHELL_SUCCESS;
  });
}
