// The set's string package, its commands and its alias, in the shell's registration order.
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLevel3CommandsLib.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

struct Level3Command {
  const CHAR16* Name;
  SHELL_COMMAND_HANDLER Handler;
  bool AffectsLastError;
  EFI_STRING_ID Help;
};

constexpr Level3Command kCommands[] = {
    {u"type", ShellCmdType, true, Level3Str::HelpType},
    {u"touch", ShellCmdTouch, true, Level3Str::HelpTouch},
    {u"ver", ShellCmdVer, true, Level3Str::HelpVer},
    {u"alias", ShellCmdAlias, true, Level3Str::HelpAlias},
    {u"cls", ShellCmdCls, true, Level3Str::HelpCls},
    {u"echo", ShellCmdEcho, false, Level3Str::HelpEcho},
    {u"pause", ShellCmdPause, true, Level3Str::HelpPause},
    {u"getmtc", ShellCmdGetmtc, true, Level3Str::HelpGetmtc},
    {u"help", ShellCmdHelp, true, Level3Str::HelpHelp},
};

constexpr UINT32 kLevel3 = 3;

const CHAR16* Level3ManFileName() { return u"ShellCommands"; }

}  // namespace

EFI_STATUS ShellLevel3CommandsRegister(EFI_HANDLE ImageHandle) {
  gLevel3Strings = HiiPublishPackages(kLevel3StringsGuid, ImageHandle, {kLevel3Strings});
  if (gLevel3Strings == nullptr) return EFI_DEVICE_ERROR;
  for (const Level3Command& Command : kCommands) {
    ShellCommandRegisterHandler(Command.Name, Command.Handler, Level3ManFileName, kLevel3, u"",
                                Command.AffectsLastError, gLevel3Strings, Command.Help);
  }
  ShellCommandAddAlias(u"type", u"cat");
  return EFI_SUCCESS;
}

void ShellLevel3CommandsUnregister() {
  if (gLevel3Strings != nullptr) HiiRemovePackageList(gLevel3Strings);
  gLevel3Strings = nullptr;
}
