// The set's string package, its commands and its aliases, in the shell's registration order.
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLevel2CommandsLib.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

struct Level2Command {
  const CHAR16* Name;
  SHELL_COMMAND_HANDLER Handler;
  EFI_STRING_ID Help;
  bool AffectsLastError = true;
  UINT32 Level = 2;
};

constexpr Level2Command kCommands[] = {
    {u"attrib", ShellCmdAttrib, Level2Str::HelpAttrib},
    {u"cd", ShellCmdCd, Level2Str::HelpCd},
    {u"cp", ShellCmdCp, Level2Str::HelpCp},
    {u"load", ShellCmdLoad, Level2Str::HelpLoad},
    {u"map", ShellCmdMap, Level2Str::HelpMap},
    {u"mkdir", ShellCmdMkdir, Level2Str::HelpMkdir},
    {u"mv", ShellCmdMv, Level2Str::HelpMv},
    {u"parse", ShellCmdParse, Level2Str::HelpParse},
    {u"reset", ShellCmdReset, Level2Str::HelpReset},
    // Its result is no command's outcome, so lasterror stays.
    {u"set", ShellCmdSet, Level2Str::HelpSet, false},
    {u"ls", ShellCmdLs, Level2Str::HelpLs},
    {u"rm", ShellCmdRm, Level2Str::HelpRm},
    {u"vol", ShellCmdVol, Level2Str::HelpVol},
    {u"date", ShellCmdDate, Level2Str::HelpDate, true, 3},
    {u"time", ShellCmdTime, Level2Str::HelpTime, true, 3},
    {u"timezone", ShellCmdTimezone, Level2Str::HelpTimezone, true, 3},
};

struct Level2Alias {
  const CHAR16* Alias;
  const CHAR16* Command;
};
constexpr Level2Alias kAliases[] = {
    {u"del", u"rm"},     {u"dir", u"ls"}, {u"copy", u"cp"}, {u"md", u"mkdir"},  {u"cd..", u"cd .."},
    {u"cd\\", u"cd \\"}, {u"ren", u"mv"}, {u"move", u"mv"}, {u"mount", u"map"},
};

const CHAR16* Level2ManFileName() { return u"ShellCommands"; }

}  // namespace

EFI_STATUS ShellLevel2CommandsRegister(EFI_HANDLE ImageHandle) {
  gLevel2Strings = HiiPublishPackages(kLevel2StringsGuid, ImageHandle, {kLevel2Strings});
  if (gLevel2Strings == nullptr) return EFI_DEVICE_ERROR;
  for (const Level2Command& Command : kCommands) {
    ShellCommandRegisterHandler(Command.Name, Command.Handler, Level2ManFileName, Command.Level,
                                u"", Command.AffectsLastError, gLevel2Strings, Command.Help);
  }
  for (const Level2Alias& Alias : kAliases) ShellCommandAddAlias(Alias.Command, Alias.Alias);
  return EFI_SUCCESS;
}

void ShellLevel2CommandsUnregister() {
  if (gLevel2Strings != nullptr) HiiRemovePackageList(gLevel2Strings);
  gLevel2Strings = nullptr;
}
