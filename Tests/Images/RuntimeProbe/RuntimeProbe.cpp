// A driver that uses the runtime services and the watchdog as a boot manager and an operating
// system would. A CMOS byte that QEMU keeps across a reset tells the boots apart: the first lets
// the watchdog reset the machine; the second leaves boot services, changes to virtual addresses
// (the same as the physical ones, which is all that the identity map allows), reads the clock at
// runtime and powers the machine off.
#include <Library/CmosLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINT8 kBootCountRegister = 0x7E;  // Unused by QEMU.
constexpr UINT64 kWatchdogSeconds = 1;
constexpr UINT64 kLongerWait = 5 * kTimerUnitsPerSecond;
constexpr EFI_GUID kProbeVendorGuid = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"_guid;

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

void EFIAPI NoteAddressChange(EFI_EVENT, void*) {
  WriteDebugMessage(DEBUG_INFO, "RuntimeProbe: the addresses change\n");
}

// The map with each runtime range at its own address.
EFI_STATUS ExitBootServicesWithMap(EFI_HANDLE Image, EFI_MEMORY_DESCRIPTOR*& Map, UINTN& Size,
                                   UINTN& DescriptorSize) {
  UINTN Key = 0;
  UINT32 Version = 0;
  Size = 0;
  if (gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version) != EFI_BUFFER_TOO_SMALL) {
    return EFI_DEVICE_ERROR;
  }
  Size += 4 * DescriptorSize;  // The buffer itself may split a range.
  RETURN_IF_ERROR(gBS->AllocatePool(EfiLoaderData, Size, reinterpret_cast<void**>(&Map)));
  RETURN_IF_ERROR(gBS->GetMemoryMap(&Size, Map, &Key, &DescriptorSize, &Version));
  for (UINTN Offset = 0; Offset < Size; Offset += DescriptorSize) {
    auto* const Descriptor = AtOffset<EFI_MEMORY_DESCRIPTOR>(Map, Offset);
    Descriptor->VirtualStart = Descriptor->PhysicalStart;
  }
  return gBS->ExitBootServices(Image, Key);
}

void RunAsAnOperatingSystem(EFI_HANDLE Image) {
  EFI_EVENT Change = nullptr;
  gBS->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, NoteAddressChange, nullptr,
                   &Change);
  EFI_RUNTIME_SERVICES* const Runtime = gRT;
  EFI_MEMORY_DESCRIPTOR* Map = nullptr;
  UINTN Size = 0, DescriptorSize = 0;
  const EFI_STATUS Exited = ExitBootServicesWithMap(Image, Map, Size, DescriptorSize);
  WriteDebugMessage(DEBUG_INFO, "RuntimeProbe: ExitBootServices %r\n", Exited);
  const EFI_STATUS Changed =
      Runtime->SetVirtualAddressMap(Size, DescriptorSize, EFI_MEMORY_DESCRIPTOR_VERSION, Map);
  WriteDebugMessage(
      DEBUG_INFO, "RuntimeProbe: SetVirtualAddressMap %r, again %r\n", Changed,
      Runtime->SetVirtualAddressMap(Size, DescriptorSize, EFI_MEMORY_DESCRIPTOR_VERSION, Map));
  EFI_TIME Now{};
  const EFI_STATUS Read =
      Runtime->GetVariable(u"Boot0000", &kProbeVendorGuid, nullptr, &Size, nullptr);
  WriteDebugMessage(DEBUG_INFO, "RuntimeProbe: at runtime GetTime %r, GetVariable %r\n",
                    Runtime->GetTime(&Now, nullptr), Read);
  WriteDebugMessage(DEBUG_INFO, "RuntimeProbe: powering off\n");
  Runtime->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
}

EFI_STATUS Probe(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  LogTime();
  const UINT8 Boot = CmosRead(kBootCountRegister);
  CmosWrite(kBootCountRegister, Boot + 1);
  if (Boot == 0) {
    WaitForTheWatchdog();
  } else {
    RunAsAnOperatingSystem(Image);
  }
  return EFI_DEVICE_ERROR;
}

}  // namespace

UEFI_IMAGE_ENTRY(Probe)
