// Takes the DXE foundation's place and puts the machine to sleep at once, as an operating system
// would, so that a test can wake it through the S3 path.
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/IoLib.h>
#include <Platform/Chipset.h>

namespace {

// QEMU's sleep type for S3 in PM1 control, and the bit that enters it.
constexpr UINT16 kSleepTypeS3 = 1 << 10;
constexpr UINT16 kSleepEnable = 1 << 13;

}  // namespace

extern "C" [[noreturn]] void EFIAPI ModuleEntryPoint(void*) {
  const Chipset* const Chips = FindChipset(PciCf8Read16(kHostBridgeDeviceIdRegister));
  WriteDebugMessage(DEBUG_INFO, "DxeCoreSleeper: going to sleep\n");
  if (Chips != nullptr) WritePort16(Chips->PmBase + kPm1ControlOffset, kSleepTypeS3 | kSleepEnable);
  for (;;) HaltProcessor();
}
