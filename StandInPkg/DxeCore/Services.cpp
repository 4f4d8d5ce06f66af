// The service tables, and the small boot services: watchdog, stall, counter, ExitBootServices.
#include "Services.h"

#include <FirmwareRelease.h>
#include <Guid/EventGroup.h>
#include <Guid/HobList.h>
#include <Guid/MemoryTypeInformation.h>
#include <Library/BootServicesLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/FixedAnswer.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/TableChecksumLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiLib.h>
#include <Protocol/VariableArch.h>
#include <Support/TplGuard.h>

#include "Dispatcher.h"
#include "Image.h"
#include "MemoryAttributes.h"
#include "MemoryMap.h"
#include "MemorySpace.h"

namespace DxeCore {
namespace {

constinit EFI_BOOT_SERVICES mBootServices{};
constinit EFI_DXE_SERVICES mDxeServices{};
constinit EFI_EVENT mWatchdog = nullptr;
constinit UINT64 mMonotonicCount = 0;
constinit bool mHasHighCount = false;

EFI_STATUS EFIAPI AllocateRecord(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer) {
  return AllocatePool(Type, Size, Buffer);
}

EFI_STATUS EFIAPI FreeRecord(void* Buffer) { return FreePool(Buffer); }

void EFIAPI ResetOnWatchdog(EFI_EVENT, void*) {
  WriteDebugMessage(DEBUG_ERROR, "The watchdog timer expired: resetting the system\n");
  gRT->ResetSystem(EfiResetCold, EFI_TIMEOUT, 0, nullptr);
}

EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Seconds, UINT64, UINTN, const CHAR16*) {
  if (mWatchdog == nullptr) {
    RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ResetOnWatchdog,
                                     nullptr, &mWatchdog));
  }
  if (Seconds == 0) return gBS->SetTimer(mWatchdog, TimerCancel, 0);
  const UINT64 Delay = Seconds > UINT64_MAX / kTimerUnitsPerSecond
                           ? UINT64_MAX
                           : UINT64{Seconds} * kTimerUnitsPerSecond;
  return gBS->SetTimer(mWatchdog, TimerRelative, Delay);
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  PmTimerStall(Microseconds);
  return EFI_SUCCESS;
}

// The low half counts here; the high half comes from the runtime services when it is needed.
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Lock{TPL_HIGH_LEVEL};
  if (!mHasHighCount || static_cast<UINT32>(mMonotonicCount) == UINT32_MAX) {
    UINT32 High = 0;
    RETURN_IF_ERROR(gRT->GetNextHighMonotonicCount(&High));
    mMonotonicCount = UINT64{High} << 32;
    mHasHighCount = true;
  } else {
    ++mMonotonicCount;
  }
  *Count = mMonotonicCount;
  return EFI_SUCCESS;
}

void FillRuntimeHandOff() {
  RUNTIME_HAND_OFF_PROTOCOL* HandOff = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&RUNTIME_HAND_OFF_PROTOCOL::kGuid, nullptr,
                                    reinterpret_cast<void**>(&HandOff)))) {
    return;
  }
  HandOff->Notifications = ChainRuntimeNotifications();
  HandOff->Images = ListRuntimeImages();
  HandOff->AtRuntime = true;
}

EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN MapKey) {
  if (MapKey != gMemoryMap.Key()) return EFI_INVALID_PARAMETER;
  // No timer may fire once the members of the group have run, and the interrupts are the
  // operating system's from now on. The members still see the events that they signal delivered,
  // as a connection's close that completes at once: interrupts go off after them.
  StopTimer();
  DeliverEventGroup(kEventExitBootServicesGuid);
  DisableInterrupts();
  FillRuntimeHandOff();

  gST->ConsoleInHandle = gST->ConsoleOutHandle = gST->StandardErrorHandle = nullptr;
  gST->ConIn = nullptr;
  gST->ConOut = gST->StdErr = nullptr;
  gST->BootServices = nullptr;
  UpdateTableChecksum(gST->Hdr);
  return EFI_SUCCESS;
}

// The variable services change the runtime services table, which then needs a new checksum.
void EFIAPI RenewRuntimeChecksum(EFI_EVENT, void*) { UpdateTableChecksum(gRT->Hdr); }

void WatchArchitecturalProtocols() {
  for (const EFI_GUID& Protocol : {kVariableArchProtocolGuid, kVariableWriteArchProtocolGuid}) {
    EFI_EVENT Event = nullptr;
    void* Registration = nullptr;
    if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RenewRuntimeChecksum, nullptr,
                                   &Event))) {
      continue;
    }
    gBS->RegisterProtocolNotify(&Protocol, Event, &Registration);
  }
}

void FillBootServices() {
  gBS = &mBootServices;
  gBS->Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION, sizeof *gBS, 0, 0};
  gBS->AllocatePages = AllocatePages;
  gBS->FreePages = FreePages;
  gBS->GetMemoryMap = GetMemoryMap;
  gBS->AllocatePool = AllocatePool;
  gBS->FreePool = FreePool;
  gBS->LoadImage = LoadImage;
  gBS->StartImage = StartImage;
  gBS->Exit = Exit;
  gBS->UnloadImage = UnloadImage;
  gBS->ExitBootServices = ExitBootServices;
  gBS->GetNextMonotonicCount = GetNextMonotonicCount;
  gBS->Stall = Stall;
  gBS->SetWatchdogTimer = SetWatchdogTimer;
  ProvideBootServices({AllocateRecord, FreeRecord, WaitForInterrupt});
  UpdateTableChecksum(gBS->Hdr);
}

void FillDxeServices() {
  gDS = &mDxeServices;
  mDxeServices = {
      .Hdr = {DXE_SERVICES_SIGNATURE, DXE_SERVICES_REVISION, sizeof mDxeServices, 0, 0},
      .AddMemorySpace = AddMemorySpace,
      .AllocateMemorySpace = kAnswer<EFI_UNSUPPORTED>,
      .FreeMemorySpace = kAnswer<EFI_UNSUPPORTED>,
      .RemoveMemorySpace = kAnswer<EFI_UNSUPPORTED>,
      .GetMemorySpaceDescriptor = GetMemorySpaceDescriptor,
      .SetMemorySpaceAttributes = SetMemorySpaceAttributes,
      .GetMemorySpaceMap = GetMemorySpaceMap,
      .AddIoSpace = kAnswer<EFI_UNSUPPORTED>,
      .AllocateIoSpace = kAnswer<EFI_UNSUPPORTED>,
      .FreeIoSpace = kAnswer<EFI_UNSUPPORTED>,
      .RemoveIoSpace = kAnswer<EFI_UNSUPPORTED>,
      .GetIoSpaceDescriptor = kAnswer<EFI_UNSUPPORTED>,
      .GetIoSpaceMap = kAnswer<EFI_UNSUPPORTED>,
      .Dispatch = Dispatch,
      // Every driver is trusted, and none waits to be scheduled.
      .Schedule = kAnswer<EFI_NOT_FOUND>,
      .Trust = kAnswer<EFI_NOT_FOUND>,
      .ProcessFirmwareVolume = ProcessFirmwareVolume,
      .SetMemorySpaceCapabilities = kAnswer<EFI_UNSUPPORTED>,
  };
  UpdateTableChecksum(mDxeServices.Hdr);
}

void EFIAPI HaltForReset(EFI_RESET_TYPE, EFI_STATUS, UINTN, const void*) {
  WriteDebugMessage(DEBUG_ERROR, "ResetSystem without a runtime driver: halting\n");
  for (;;) HaltProcessor();
}

// Until the runtime driver comes, nothing runs at runtime.
void FillRuntimeServices(EFI_RUNTIME_SERVICES& Runtime) {
  Runtime = {
      .Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION, sizeof Runtime, 0, 0},
      .GetTime = kAnswer<EFI_UNSUPPORTED>,
      .SetTime = kAnswer<EFI_UNSUPPORTED>,
      .GetWakeupTime = kAnswer<EFI_UNSUPPORTED>,
      .SetWakeupTime = kAnswer<EFI_UNSUPPORTED>,
      .SetVirtualAddressMap = kAnswer<EFI_UNSUPPORTED>,
      .ConvertPointer = kAnswer<EFI_UNSUPPORTED>,
      .GetVariable = kAnswer<EFI_NOT_AVAILABLE_YET>,
      .GetNextVariableName = kAnswer<EFI_NOT_AVAILABLE_YET>,
      .SetVariable = kAnswer<EFI_NOT_AVAILABLE_YET>,
      .GetNextHighMonotonicCount = kAnswer<EFI_UNSUPPORTED>,
      .ResetSystem = HaltForReset,
      .UpdateCapsule = kAnswer<EFI_UNSUPPORTED>,
      .QueryCapsuleCapabilities = kAnswer<EFI_UNSUPPORTED>,
      .QueryVariableInfo = kAnswer<EFI_UNSUPPORTED>,
  };
  UpdateTableChecksum(Runtime.Hdr);
}

// The sizes that PEI asks the pages of each type to be kept together in. The boot manager compares
// them with what the types use, and keeps them in a variable for the next boot.
EFI_STATUS PublishMemoryTypeInformation(void* HobList) {
  EFI_HOB_GUID_TYPE* const Hob = FindNextGuidHob(kMemoryTypeInformationGuid, HobList);
  if (Hob == nullptr) return EFI_SUCCESS;
  void* Copy = nullptr;
  RETURN_IF_ERROR(AllocatePool(EfiBootServicesData, GuidHobDataSize(Hob), &Copy));
  CopyMem(Copy, GuidHobData(Hob), GuidHobDataSize(Hob));
  return gBS->InstallConfigurationTable(&kMemoryTypeInformationGuid, Copy);
}

}  // namespace

EFI_STATUS BuildServiceTables(void* HobList) {
  FillBootServices();
  FillDxeServices();
  // The system table and all that it points to outlive the boot services.
  void* System = nullptr;
  void* Runtime = nullptr;
  void* Vendor = nullptr;
  RETURN_IF_ERROR(AllocatePool(EfiRuntimeServicesData, sizeof(EFI_SYSTEM_TABLE), &System));
  RETURN_IF_ERROR(AllocatePool(EfiRuntimeServicesData, sizeof(EFI_RUNTIME_SERVICES), &Runtime));
  RETURN_IF_ERROR(AllocatePool(EfiRuntimeServicesData, sizeof kFirmwareVendorText, &Vendor));
  CopyMem(Vendor, kFirmwareVendorText.data(), sizeof kFirmwareVendorText);
  gST = static_cast<EFI_SYSTEM_TABLE*>(System);
  gRT = static_cast<EFI_RUNTIME_SERVICES*>(Runtime);
  FillRuntimeServices(*gRT);
  *gST = {.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_SPECIFICATION_VERSION, sizeof *gST, 0, 0},
          .FirmwareVendor = static_cast<CHAR16*>(Vendor),
          .FirmwareRevision = kFirmwareRevision,
          .RuntimeServices = gRT,
          .BootServices = gBS};
  UpdateTableChecksum(gST->Hdr);
  RETURN_IF_ERROR(gBS->InstallConfigurationTable(&kHobListGuid, HobList));
  RETURN_IF_ERROR(gBS->InstallConfigurationTable(&EFI_DXE_SERVICES::kGuid, gDS));
  RETURN_IF_ERROR(PublishMemoryTypeInformation(HobList));
  RETURN_IF_ERROR(InstallMemoryAttributesAtReadyToBoot());
  WatchArchitecturalProtocols();
  return EFI_SUCCESS;
}

}  // namespace DxeCore
