// Waits six seconds on the ACPI timer, which wraps after about 4.7.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/TimerLib.h>

namespace {

constexpr UINTN kStallMicroseconds = 6'000'000;

EFI_STATUS Main(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  WriteDebugMessage(DEBUG_INFO, "StallProbe: waiting\n");
  PmTimerStall(kStallMicroseconds);
  WriteDebugMessage(DEBUG_INFO, "StallProbe: done\n");
  return EFI_SUCCESS;
}

}  // namespace

PEI_MODULE_ENTRY(Main)
