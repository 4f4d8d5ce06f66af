// A driver that stops at a breakpoint, as a failed check of the shell does, so that the core's
// exception dump can be seen.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>

namespace {

EFI_STATUS Stop(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  WriteDebugMessage(DEBUG_INFO, "DxeBreakpointProbe: INT3\n");
  CpuBreakpoint();
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(Stop)
