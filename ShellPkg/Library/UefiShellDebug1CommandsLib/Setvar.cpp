// setvar.
#include "Debug1Commands.h"
#include "Debug1Strings.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"setvar");

}  // namespace

SHELL_STATUS EFIAPI ShellCmdSetvar(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage&) { return SHELL_UNSUPPORTED; });
}
