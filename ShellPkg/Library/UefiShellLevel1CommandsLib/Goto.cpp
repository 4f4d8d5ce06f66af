// goto: continues a script at a label.
#include <Library/ShellLib.h>

#include "Level1Commands.h"
#include "Level1Strings.h"
#include "ScriptSearch.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kGoto{u"goto", {}, &gLevel1Strings, Level1Str::UnknownFlag};

}  // namespace

SHELL_STATUS EFIAPI ShellCmdGoto(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibEnsureInitialized();
  SHELL_SCRIPT_RECORD* const Script = ShellScriptActive();
  if (Script == nullptr) {
    ShellLibPrintHii(gLevel1Strings, Level1Str::OutsideScript, u"Goto");
    return SHELL_UNSUPPORTED;
  }
  return ShellCommandRun(kGoto, [Script](const ShellParamPackage& Params) {
    if (Params.Positional(2) != nullptr) {
      ShellLibPrintHii(gLevel1Strings, Level1Str::TooMany, u"goto");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.Positional(1) == nullptr) {
      ShellLibPrintHii(gLevel1Strings, Level1Str::TooFew, u"goto");
      return SHELL_INVALID_PARAMETER;
    }
    const PoolString Target = Formatted(u":%s", Params.Positional(1));
    if (!Target) return SHELL_OUT_OF_RESOURCES;
    const ScriptTagSearch Search{
        ScriptDirection::Next, u"endfor", u"for", Target.CStr(), false, false, true};
    if (!ShellScriptMoveToTag(Search, Script)) {
      ShellLibPrintHii(gLevel1Strings, Level1Str::NoMatch, Target, u"Goto",
                       Level1LineNumber(Script));
      return SHELL_NOT_FOUND;
    }
    return SHELL_SUCCESS;
  });
}
