#include "PmTimer.h"

#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/IoLib.h>
#include <Library/TimerLib.h>

const Chipset* RequireChipset(UINT16 DeviceId) {
  const Chipset* const Chips = FindChipset(DeviceId);
  if (Chips == nullptr) {
    WriteDebugMessage(DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n",
                      "AcpiTimerLibConstructor", DeviceId);
    ASSERT_UNREACHABLE();
  }
  return Chips;
}

void SetPmTimerPort(UINT32 PmBaseRegister) {
  constexpr UINT32 kIoSpaceIndicator = 1;
  gPmTimerPort = (PmBaseRegister & ~kIoSpaceIndicator) + kPmTimerOffset;
}

EFI_STATUS AcpiTimerLibConstructor() {
  const Chipset* const Chips = RequireChipset(PciCf8Read16(kHostBridgeDeviceIdRegister));
  if (Chips == nullptr) return EFI_UNSUPPORTED;
  EnablePowerManagementBlock(*Chips);
  SetPmTimerPort(PciCf8Read32(Chips->PmBaseRegister));
  return EFI_SUCCESS;
}

UINT32 ReadAcpiPmTimer() { return ReadPort32(gPmTimerPort); }

UINTN PmTimerStall(UINTN Microseconds) {
  const UINT64 Ticks = Microseconds * kPmTimerFrequency / 1'000'000;
  for (Stopwatch Waited; Waited.ElapsedTicks() <= Ticks;) CpuPause();
  return Microseconds;
}
