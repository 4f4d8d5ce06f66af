// The set's string package and its commands, in the shell's registration order.
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellDriver1CommandsLib.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

struct Driver1Command {
  const CHAR16* Name;
  SHELL_COMMAND_HANDLER Handler;
  EFI_STRING_ID Help;
};

constexpr Driver1Command kCommands[] = {
    {u"connect", ShellCmdConnect, Driver1Str::HelpConnect},
    {u"devices", ShellCmdDevices, Driver1Str::HelpDevices},
    {u"openinfo", ShellCmdOpeninfo, Driver1Str::HelpOpeninfo},
    {u"disconnect", ShellCmdDisconnect, Driver1Str::HelpDisconnect},
    {u"reconnect", ShellCmdReconnect, Driver1Str::HelpReconnect},
    {u"unload", ShellCmdUnload, Driver1Str::HelpUnload},
    {u"drvdiag", ShellCmdDrvdiag, Driver1Str::HelpDrvdiag},
    {u"dh", ShellCmdDh, Driver1Str::HelpDh},
    {u"drivers", ShellCmdDrivers, Driver1Str::HelpDrivers},
    {u"devtree", ShellCmdDevtree, Driver1Str::HelpDevtree},
    {u"drvcfg", ShellCmdDrvcfg, Driver1Str::HelpDrvcfg},
};

constexpr UINT32 kLevel = 0;

const CHAR16* Driver1ManFileName() { return u"Driver1Commands"; }

}  // namespace

EFI_STATUS ShellDriver1CommandsRegister(EFI_HANDLE ImageHandle) {
  gDriver1Strings = HiiPublishPackages(kDriver1StringsGuid, ImageHandle, {kDriver1Strings});
  if (gDriver1Strings == nullptr) return EFI_DEVICE_ERROR;
  for (const Driver1Command& Command : kCommands) {
    ShellCommandRegisterHandler(Command.Name, Command.Handler, Driver1ManFileName, kLevel,
                                u"Driver1", true, gDriver1Strings, Command.Help);
  }
  return EFI_SUCCESS;
}

void ShellDriver1CommandsUnregister() {
  if (gDriver1Strings != nullptr) HiiRemovePackageList(gDriver1Strings);
  gDriver1Strings = nullptr;
}
