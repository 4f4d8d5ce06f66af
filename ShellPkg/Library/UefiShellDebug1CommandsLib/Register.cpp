// The set's string package, its commands and its alias, in the shell's registration order.
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellDebug1CommandsLib.h>

#include "Debug1Commands.h"
#include "Debug1Strings.h"

namespace {

struct Debug1Command {
  const CHAR16* Name;
  SHELL_COMMAND_HANDLER Handler;
  EFI_STRING_ID Help;
};

// One row a line, so that a command joins the set with a line of its own.
constexpr Debug1Command kCommands[] = {
    {u"setsize", ShellCmdSetsize, Debug1Str::HelpSetsize},
    {u"comp", ShellCmdComp, Debug1Str::HelpComp},
    {u"mode", ShellCmdMode, Debug1Str::HelpMode},
    {u"memmap", ShellCmdMemmap, Debug1Str::HelpMemmap},
    {u"eficompress", ShellCmdEficompress, Debug1Str::HelpEficompress},
    {u"efidecompress", ShellCmdEfidecompress, Debug1Str::HelpEfidecompress},
    {u"dmem", ShellCmdDmem, Debug1Str::HelpDmem},
    {u"loadpcirom", ShellCmdLoadpcirom, Debug1Str::HelpLoadpcirom},
    {u"mm", ShellCmdMm, Debug1Str::HelpMm},
    {u"setvar", ShellCmdSetvar, Debug1Str::HelpSetvar},
    {u"sermode", ShellCmdSermode, Debug1Str::HelpSermode},
    {u"pci", ShellCmdPci, Debug1Str::HelpPci},
    {u"smbiosview", ShellCmdSmbiosview, Debug1Str::HelpSmbiosview},
    {u"dmpstore", ShellCmdDmpstore, Debug1Str::HelpDmpstore},
    {u"dblk", ShellCmdDblk, Debug1Str::HelpDblk},
    {u"edit", ShellCmdEdit, Debug1Str::HelpEdit},
    {u"hexedit", ShellCmdHexedit, Debug1Str::HelpHexedit},
};

constexpr UINT32 kDebug1Level = 0;

const CHAR16* Debug1ManFileName() { return u"Debug1Commands"; }

}  // namespace

EFI_STATUS ShellDebug1CommandsRegister(EFI_HANDLE ImageHandle) {
  gDebug1Strings = HiiPublishPackages(kDebug1StringsGuid, ImageHandle, {kDebug1Strings});
  if (gDebug1Strings == nullptr) return EFI_DEVICE_ERROR;
  for (const Debug1Command& Command : kCommands) {
    ShellCommandRegisterHandler(Command.Name, Command.Handler, Debug1ManFileName, kDebug1Level,
                                u"Debug1", true, gDebug1Strings, Command.Help);
  }
  ShellCommandAddAlias(u"dmem", u"mem");
  return EFI_SUCCESS;
}

bool ShellDebug1CommandsRegistered() { return gDebug1Strings != nullptr; }

void ShellDebug1CommandsUnregister() {
  if (gDebug1Strings != nullptr) HiiRemovePackageList(gDebug1Strings);
  gDebug1Strings = nullptr;
}
