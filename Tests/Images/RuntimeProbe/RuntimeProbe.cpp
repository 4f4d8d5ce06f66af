// A driver that uses the runtime services and the watchdog as a boot manager would. A CMOS byte
// that QEMU keeps across a reset tells the boots apart: the first lets the watchdog reset the
// machine, the second powers it off.
#include <Library/CmosLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINT8 kBootCountRegister = 0x7E;  // Unused by QEMU.
constexpr UINT64 kWatchdogSeconds = 1;
constexpr UINT64 kLongerWait = 5 * kTimerUnitsPerSecond;

void LogTime() {
  EFI_TIME Now{};
  EFI_TIME_CAPABILITIES Capabilities{};
  const EFI_STATUS Status = gRT->GetTime(&Now, &Capabilities);
  WriteDebugMessage(
      DEBUG_INFO, "RuntimeProbe: GetTime %r %04d-%02d-%02d %02d:%02d:%02d, resolution %d\n", Status,
      Now.Year, Now.Month, Now.Day, Now.Hour, Now.Minute, Now.Second, Capabilities.Resolution);
  UINT64 Count = 0;
  gBS->GetNextMonotonicCount(&Count);
  WriteDebugMessage(DEBUG_INFO, "RuntimeProbe: counter 0x%lx\n", Count);
}

void WaitForTheWatchdog() {
  WriteDebugMessage(DEBUG_INFO, "RuntimeProbe: waiting for the watchdog\n");
  gBS->SetWatchdogTimer(kWatchdogSeconds, 0, 0, nullptr);
  EFI_EVENT Timer = nullptr;
  gBS->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
  gBS->SetTimer(Timer, TimerRelative, kLongerWait);
  UINTN Index = 0;
  gBS->WaitForEvent(1, &Timer, &Index);
  WriteDebugMessage(DEBUG_ERROR, "RuntimeProbe: the watchdog did not reset\n");
}

EFI_STATUS Probe(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  LogTime();
  const UINT8 Boot = CmosRead(kBootCountRegister);
  CmosWrite(kBootCountRegister, Boot + 1);
  if (Boot == 0) {
    WaitForTheWatchdog();
  } else {
    WriteDebugMessage(DEBUG_INFO, "RuntimeProbe: powering off\n");
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  }
  return EFI_DEVICE_ERROR;
}

}  // namespace

UEFI_IMAGE_ENTRY(Probe)
