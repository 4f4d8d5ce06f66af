#include "Reset.h"

#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Platform/Chipset.h>

namespace Runtime {
namespace {

// The reset control register of both chipsets.
constexpr UINT16 kResetControlPort = 0xCF9;
constexpr UINT8 kSystemReset = 0x02, kResetProcessor = 0x04, kFullReset = 0x08;
// PM1 control: sleep type 0 is soft off in QEMU's tables, on both chipsets.
constexpr UINT16 kSleepEnable = 1 << 13;
constexpr UINT16 kSoftOffType = 0 << 10;

constinit UINT16 mPmBase = 0;

}  // namespace

void FindPowerManagement() {
  const Chipset* const Chips = FindChipset(PciCf8Read16(kHostBridgeDeviceIdRegister));
  if (Chips == nullptr) return;
  mPmBase = static_cast<UINT16>(PciCf8Read32(Chips->PmBaseRegister) & ~Chips->PmBaseKeptBits);
}

void ResetMachine(EFI_RESET_TYPE Type) {
  if (Type == EfiResetShutdown) {
    WriteDebugMessage(DEBUG_INFO, "ResetSystem: powering off\n");
    // Without the block there is no way to power off, and halting is the nearest thing.
    if (mPmBase != 0) WritePort16(mPmBase + kPm1ControlOffset, kSleepEnable | kSoftOffType);
  } else if (Type == EfiResetWarm) {
    WriteDebugMessage(DEBUG_INFO, "ResetSystem: warm reset\n");
    WritePort8(kResetControlPort, kSystemReset);
    WritePort8(kResetControlPort, kSystemReset | kResetProcessor);
  } else {
    WriteDebugMessage(DEBUG_INFO, "ResetSystem: cold reset\n");
    WritePort8(kResetControlPort, kSystemReset | kFullReset);
    WritePort8(kResetControlPort, kSystemReset | kResetProcessor | kFullReset);
  }
  for (;;) {
    DisableInterrupts();
    HaltProcessor();
  }
}

}  // namespace Runtime
