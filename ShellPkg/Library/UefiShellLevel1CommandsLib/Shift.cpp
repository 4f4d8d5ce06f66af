// shift: moves a script's positional parameters down by one.
#include <Library/ShellLib.h>

#include "Level1Commands.h"
#include "Level1Strings.h"
#include "ScriptSearch.h"

SHELL_STATUS EFIAPI ShellCmdShift(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibEnsureInitialized();
  SHELL_SCRIPT_RECORD* const Script = ShellScriptActive();
  if (Script == nullptr) {
    ShellLibPrintHii(gLevel1Strings, Level1Str::OutsideScript, u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argc <= 1) {
    ShellLibPrintHii(gLevel1Strings, Level1Str::TooFew, u"shift");
    return SHELL_UNSUPPORTED;
  }
  // %0 takes what %1 held; the last slot is left empty.
  PoolVector<PoolString>& Slots = Script->Argv;
  for (UINTN Slot = 0; Slot + 1 < Slots.size(); ++Slot) Slots[Slot] = std::move(Slots[Slot + 1]);
  if (!Slots.empty()) Slots.back().Reset();
  --Script->Argc;
  return SHELL_SUCCESS;
}
