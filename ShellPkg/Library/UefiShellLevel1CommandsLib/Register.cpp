// The set's string package and its commands, in the shell's registration order.
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLevel1CommandsLib.h>
#include <Library/ShellLib.h>

#include "Level1Commands.h"
#include "Level1Strings.h"

namespace {

struct Level1Command {
  const CHAR16* Name;
  SHELL_COMMAND_HANDLER Handler;
  bool AffectsLastError;
  EFI_STRING_ID Help;
};

constexpr Level1Command kCommands[] = {
    {u"stall", ShellCmdStall, false, Level1Str::HelpStall},
    {u"for", ShellCmdFor, false, Level1Str::HelpFor},
    {u"goto", ShellCmdGoto, false, Level1Str::HelpGoto},
    {u"if", ShellCmdIf, false, Level1Str::HelpIf},
    {u"shift", ShellCmdShift, false, Level1Str::HelpShift},
    {u"exit", ShellCmdExit, true, Level1Str::HelpExit},
    {u"else", ShellCmdElse, false, Level1Str::HelpElse},
    {u"endif", ShellCmdEndif, false, Level1Str::HelpEndif},
    {u"endfor", ShellCmdEndfor, false, Level1Str::HelpEndfor},
};

constexpr UINT32 kLevel1 = 1;

const CHAR16* Level1ManFileName() { return u"ShellCommands"; }

}  // namespace

bool Level1ReadNumber(const CHAR16* Text, UINT64& Value, bool& Negative) {
  Negative = Text[0] == u'-';
  const CHAR16* const Digits = Negative ? Text + 1 : Text;
  if (*Digits == u'\0' || *Digits == u'-' || !ShellLibCheckNumberSyntax(Digits, false)) {
    return false;
  }
  return !EFI_ERROR(ShellLibTextToUint64(Digits, &Value, false, false));
}

EFI_STATUS ShellLevel1CommandsRegister(EFI_HANDLE ImageHandle) {
  gLevel1Strings = HiiPublishPackages(kLevel1StringsGuid, ImageHandle, {kLevel1Strings});
  if (gLevel1Strings == nullptr) return EFI_DEVICE_ERROR;
  for (const Level1Command& Command : kCommands) {
    ShellCommandRegisterHandler(Command.Name, Command.Handler, Level1ManFileName, kLevel1, u"",
                                Command.AffectsLastError, gLevel1Strings, Command.Help);
  }
  return EFI_SUCCESS;
}

void ShellLevel1CommandsUnregister() {
  if (gLevel1Strings != nullptr) HiiRemovePackageList(gLevel1Strings);
  gLevel1Strings = nullptr;
}
