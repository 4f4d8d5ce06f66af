// exit: ends the running script, or the shell, with a code.
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "Level1Commands.h"
#include "Level1Strings.h"
#include "ScriptSearch.h"

namespace {

constexpr SHELL_PARAM_SPEC kExitFlags[] = {{u"/b", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kExit{u"exit", kExitFlags, &gLevel1Strings, Level1Str::UnknownFlag};

}  // namespace

SHELL_STATUS EFIAPI ShellCmdExit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kExit, [](const ShellParamPackage& Params) {
    UINT64 Code = 0;
    if (const CHAR16* const Text = Params.Positional(1)) {
      bool Negative = false;
      if (!Level1ReadNumber(Text, Code, Negative) || Negative) {
        ShellLibPrintHii(gLevel1Strings, Level1Str::InvalidArgument, u"exit", Text);
        return SHELL_INVALID_PARAMETER;
      }
    }
    ShellCommandRequestExit(ShellScriptActive() != nullptr && Params.HasFlag(u"/b"), Code);
    return SHELL_SUCCESS;
  });
}
