// From DXE on, a setting names the chipset, and the timer is running already.
#include <Library/ImageEntry.h>
#include <Settings.h>

#include "PmTimer.h"

UINT16 gPmTimerPort = 0;

static EFI_STATUS FindPmTimer() {
  const Chipset* const Chips = RequireChipset(PcdGet(PcdHostBridgeDeviceId));
  if (Chips == nullptr) return EFI_UNSUPPORTED;
  SetPmTimerPort(PciRead32(Chips->PmBaseRegister));
  return EFI_SUCCESS;
}
LIBRARY_CONSTRUCTOR(Timer, FindPmTimer);
