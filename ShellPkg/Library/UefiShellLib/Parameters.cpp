// The running command's argument vector and handles.
#include <Library/ShellLib.h>

namespace {

EFI_SHELL_PARAMETERS_PROTOCOL* mParameters;

}  // namespace

void (*gShellLibEnablePageBreak)();
void (*gShellLibHoldOutputPause)(bool Hold);

void ShellLibSetParameters(EFI_SHELL_PARAMETERS_PROTOCOL* Parameters) { mParameters = Parameters; }

EFI_SHELL_PARAMETERS_PROTOCOL* ShellLibParameters() { return mParameters; }
