// The break request of Ctrl-C, as commands poll it.
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

namespace {

EFI_EVENT mBreak;

}  // namespace

void ShellLibSetBreakEvent(EFI_EVENT Event) { mBreak = Event; }

bool ShellLibBreakRequested() {
  // A program that the shell started watches the shell protocol's event.
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  const EFI_EVENT Break = mBreak != nullptr  ? mBreak
                          : Shell != nullptr ? Shell->ExecutionBreak
                                             : nullptr;
  if (Break == nullptr) {
    const SHELL_LIB_OLDER_SHELL* const Older = ShellLibOlderShell();
    return Shell == nullptr && Older != nullptr && Older->BreakRequested();
  }
  if (gBS->CheckEvent(Break) != EFI_SUCCESS) return false;
  // Checking cleared the event; an outer loop or script must still see the request.
  gBS->SignalEvent(Break);
  return true;
}

void ShellLibClearBreak() {
  if (mBreak != nullptr) gBS->CheckEvent(mBreak);
}
