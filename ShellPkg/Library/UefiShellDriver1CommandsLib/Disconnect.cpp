// disconnect: unbinds drivers from controllers, or every driver from everything.
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DriverBinding.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kDisconnectFlags[] = {{u"-r", SHELL_PARAM_KIND::Flag},
                                                 {u"-nc", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kDisconnect{u"disconnect", kDisconnectFlags, &gDriver1Strings,
                                          Driver1Str::UnknownFlag};

SHELL_STATUS DisconnectAll(bool ConnectConsoles) {
  // Stopping one driver destroys children that come later in the buffer: those handles are stale
  // by then, and DisconnectController refuses them.
  for (EFI_HANDLE Handle : LocateHandles(nullptr))
    gBS->DisconnectController(Handle, nullptr, nullptr);
  if (ConnectConsoles) {
    for (const CHAR16* Name : kConsoleVariables) ConnectConsoleVariable(Name);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DisconnectOne(const ShellParamPackage& Params) {
  EFI_HANDLE Handles[3] = {};
  for (UINTN Index = 0; Index < 3; ++Index) {
    const CHAR16* const Text = Params.Positional(Index + 1);
    if (Text == nullptr) continue;
    Handles[Index] = Driver1Handle(Text);
    if (Handles[Index] == nullptr) {
      Driver1Print(Driver1Str::HandleNotFound, u"disconnect", Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Handles[1] != nullptr &&
      !Driver1HasProtocol(Handles[1], EFI_DRIVER_BINDING_PROTOCOL::kGuid)) {
    Driver1Print(Driver1Str::NotValid, u"disconnect", HandleParsingGetHandleIndex(Handles[1]),
                 u"driver handle");
    return SHELL_INVALID_PARAMETER;
  }
  // The numbers as typed: the child's handle is gone afterwards.
  const UINTN Numbers[3] = {HandleParsingGetHandleIndex(Handles[0]),
                            HandleParsingGetHandleIndex(Handles[1]),
                            HandleParsingGetHandleIndex(Handles[2])};
  const EFI_STATUS Status = gBS->DisconnectController(Handles[0], Handles[1], Handles[2]);
  Driver1Print(Driver1Str::TripleResult, u"Disconnect", Numbers[0], Numbers[1], Numbers[2], Status);
  return Driver1MapStatus(Status);
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDisconnect(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kDisconnect, [](const ShellParamPackage& Params) {
    const UINTN Count = Params.PositionalCount();
    if (Params.HasFlag(u"-r")) {
      if (Count > 1) {
        Driver1Print(Driver1Str::TooMany, u"disconnect");
        return SHELL_INVALID_PARAMETER;
      }
      return DisconnectAll(!Params.HasFlag(u"-nc"));
    }
    if (Params.HasFlag(u"-nc") || Count <= 1) {
      Driver1Print(Driver1Str::TooFew, u"disconnect");
      return SHELL_INVALID_PARAMETER;
    }
    if (Count > 4) {
      Driver1Print(Driver1Str::TooMany, u"disconnect");
      return SHELL_INVALID_PARAMETER;
    }
    return DisconnectOne(Params);
  });
}
