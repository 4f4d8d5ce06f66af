// echo: prints its arguments, or switches the echo of script lines.
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "Level3Commands.h"
#include "Level3Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kEchoFlags[] = {{u"-on", SHELL_PARAM_KIND::Flag},
                                           {u"-off", SHELL_PARAM_KIND::Flag}};
// Numbers are text here: "echo -5" prints -5.
constexpr SHELL_COMMAND_SHAPE kEcho{u"echo", kEchoFlags, &gLevel3Strings, Level3Str::UnknownFlag,
                                    true};

}  // namespace

SHELL_STATUS EFIAPI ShellCmdEcho(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kEcho, [](const ShellParamPackage& Params) {
    if (Params.HasFlag(u"-on") || Params.HasFlag(u"-off")) {
      ShellCommandSetEchoOn(Params.HasFlag(u"-on"));
      return SHELL_SUCCESS;
    }
    if (Params.PositionalCount() <= 1) {
      Level3Print(ShellCommandEchoIsOn() ? Level3Str::EchoOn : Level3Str::EchoOff);
      return SHELL_SUCCESS;
    }
    PoolString Text;
    for (UINTN Index = 1; Index < Params.PositionalCount(); ++Index) {
      if (Index > 1 && EFI_ERROR(Text.Append(u' '))) return SHELL_OUT_OF_RESOURCES;
      if (EFI_ERROR(Text.Append(Params.Positional(Index)))) return SHELL_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(Text.Append(u"\r\n"))) return SHELL_OUT_OF_RESOURCES;
    // The text is printed as it is, never used as a format.
    ShellLibWriteMarkedText(Text);
    return SHELL_SUCCESS;
  });
}
