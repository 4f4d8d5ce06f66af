// pause: waits in a script for a key, which can end the script.
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kPauseFlags[] = {{u"-q", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kPause{u"pause", kPauseFlags, &gLevel3Strings,
                                     Level3Str::UnknownFlag};

}  // namespace

SHELL_STATUS EFIAPI ShellCmdPause(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibEnsureInitialized();
  if (ShellCommandGetActiveScript() == nullptr) {
    Level3Print(Level3Str::OnlyInScript, u"pause");
    return SHELL_UNSUPPORTED;
  }
  return ShellCommandRun(kPause, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 1) {
      Level3Print(Level3Str::TooMany, u"pause");
      return SHELL_INVALID_PARAMETER;
    }
    ShellPromptAnswer Answer = ShellPromptAnswer::Quit;
    const EFI_STATUS Status =
        Params.HasFlag(u"-q")
            ? ShellLibPromptResponse(ShellPromptKind::QuitContinue, nullptr, &Answer)
            : ShellLibPromptResponseHii(ShellPromptKind::QuitContinue, gLevel3Strings,
                                        Level3Str::PausePrompt, &Answer);
    if (EFI_ERROR(Status) || Answer == ShellPromptAnswer::Quit) {
      ShellCommandRequestExit(true, 0);
      return SHELL_ABORTED;
    }
    return SHELL_SUCCESS;
  });
}
