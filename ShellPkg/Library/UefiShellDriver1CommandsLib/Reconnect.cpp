// reconnect: disconnect, then connect, with the same command line.
#include <Library/UefiLib.h>
#include <Support/ScopeExit.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kReconnectFlags[] = {{u"-r", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kReconnect{u"reconnect", kReconnectFlags, &gDriver1Strings,
                                         Driver1Str::UnknownFlag};

}  // namespace

SHELL_STATUS EFIAPI ShellCmdReconnect(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  gReconnectInProgress = true;
  const ScopeExit Done{[] { gReconnectInProgress = false; }};
  return ShellCommandRun(kReconnect, [&](const ShellParamPackage& Params) {
    const SHELL_STATUS Status = ShellCmdDisconnect(ImageHandle, SystemTable);
    if (Status != SHELL_SUCCESS) return Status;
    if (Params.HasFlag(u"-r")) {
      for (const CHAR16* Name : kConsoleVariables) ConnectConsoleVariable(Name);
    }
    return ShellCmdConnect(ImageHandle, SystemTable);
  });
}
