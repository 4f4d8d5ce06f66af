// The break request of Ctrl-C, as commands poll it.
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

namespace {

EFI_EVENT mBreak;

}  // namespace

void ShellLibSetBreakEvent(EFI_EVENT Event) { mBreak = Event; }

bool ShellLibBreakRequested() {
  if (mBreak == nullptr || gBS->CheckEvent(mBreak) != EFI_SUCCESS) return false;
  // Checking cleared the event; an outer loop or script must still see the request.
  gBS->SignalEvent(mBreak);
  return true;
}

void ShellLibClearBreak() {
  if (mBreak != nullptr) gBS->CheckEvent(mBreak);
}
