// The MP services protocol, as far as MM needs it: how many processors there are, and their APIC
// IDs. At start the driver parks the application processors in long mode, each in a halt loop on a
// stack of its own, all in reserved memory, so that they can take the MMIs of SMBASE relocation
// and return to where they were.
#include <algorithm>
#include <span>

#include <Base/Address.h>
#include <IndustryStandard/QemuFwCfg.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiLib.h>
#include <Protocol/MpServices.h>
#include <Register/FlatGdt.h>
#include <Register/Paging.h>

#include "ParkedProcessors.h"

extern "C" {
extern UINT8 gcApParkTemplate[];
extern const UINT16 gcApParkDataOffset;
extern const UINT16 gcApParkLongModeOffset;
}

namespace {

// The start-up page's data, as ApPark.S lays it out.
struct [[gnu::packed]] AP_PARK_DATA {
  UINT16 GdtLimit;
  UINT32 GdtBase;
  UINT16 Padding;
  UINT32 LongModeOffset;
  UINT16 LongModeSelector;
  UINT16 Padding2;
  UINT32 Cr3;
  volatile UINT32 Count;
  UINT64 Stacks;
  UINT64 StackSize;
  volatile UINT32 ApicIds[1];  // As many as there are processors.
};
static_assert(offsetof(AP_PARK_DATA, Cr3) == 0x10 && offsetof(AP_PARK_DATA, ApicIds) == 0x28);

constexpr UINT64 kStartupPageLimit = 1_MiB - 1;
constexpr UINTN kGdtOffset = 0xF00;
constexpr UINT64 kGdt[] = {0, GDT_CODE32_DESCRIPTOR, GDT_DATA_DESCRIPTOR, GDT_CODE64_DESCRIPTOR};
constexpr UINT16 kLongModeSelector = 0x18;
constexpr UINT64 kApStackSize = 4_KiB;
constexpr UINT64 kSecondStartupMicroseconds = 200;
constexpr UINTN kIdentityMapPages = 6;  // PML4, one directory-pointer table, four directories.

constinit UINTN mCount = 1;
constinit UINT32 mApicIds[256] = {};

void* AllocateReserved(UINTN Pages, UINT64 Limit) {
  EFI_PHYSICAL_ADDRESS Memory = Limit;
  if (EFI_ERROR(gBS->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, Pages, &Memory))) {
    return nullptr;
  }
  return ZeroMem(ToPointer(Memory), PagesToSize(Pages));
}

// 0-4 GiB mapped to itself with 2 MiB pages.
UINT32 BuildIdentityMap() {
  auto* const Tables = static_cast<UINT64*>(AllocateReserved(kIdentityMapPages, 4_GiB - 1));
  if (Tables == nullptr) return 0;
  constexpr UINT64 kTable = kPagePresent | kPageWritable;
  UINT64* const Pointers = Tables + kPageTableEntries;
  UINT64* const Directories = Pointers + kPageTableEntries;
  Tables[0] = ToAddress(Pointers) | kTable;
  for (UINTN Index = 0; Index < 4; ++Index) {
    Pointers[Index] = ToAddress(Directories + Index * kPageTableEntries) | kTable;
  }
  for (UINTN Index = 0; Index < 4 * kPageTableEntries; ++Index) {
    Directories[Index] = Index * 2_MiB | kTable | kPageLarge;
  }
  return static_cast<UINT32>(ToAddress(Tables));
}

UINTN ExpectedProcessors() {
  FwCfgProbe();
  FwCfgSelect(kFwCfgItemBootCpuCount);
  const UINT16 Count = FwCfgReadValue<UINT16>();
  return std::clamp<UINTN>(Count, 1, std::size(mApicIds));
}

bool AllArrived(const volatile UINT32& Count, UINTN Expected, UINT64 Microseconds) {
  for (Stopwatch Waited; Count + 1 < Expected; CpuPause()) {
    if (Waited.ElapsedTicks() > Microseconds * kPmTimerFrequency / 1'000'000) return false;
  }
  return true;
}

// INIT, then the start-up IPI at once: QEMU, with or without KVM, keeps a start-up IPI that
// arrives while a processor still takes its INIT, so the 10 ms that real boards allow between
// the two would only be waited out. The second start-up IPI is sent only while a processor has not
// arrived; one that already runs ignores it.
void WakeToStartupPage(UINT32 Page, const volatile UINT32& Count, UINTN Expected) {
  constexpr UINT32 kAllOthers = kApicAllButSelf | kApicLevelAssert;
  const UINT32 Startup = kAllOthers | kApicDeliverStartup | Page >> EFI_PAGE_SHIFT;
  SendApicIpi(kAllOthers | kApicDeliverInit, 0);
  SendApicIpi(Startup, 0);
  if (CpuVendorIsAmd() || AllArrived(Count, Expected, kSecondStartupMicroseconds)) return;
  SendApicIpi(Startup, 0);
}

EFI_STATUS ParkApplicationProcessors(UINTN Expected) {
  auto* const Page = static_cast<UINT8*>(AllocateReserved(1, kStartupPageLimit));
  auto* const Stacks = static_cast<UINT8*>(AllocateReserved(Expected, 4_GiB - 1));
  const UINT32 Cr3 = BuildIdentityMap();
  if (Page == nullptr || Stacks == nullptr || Cr3 == 0) return EFI_OUT_OF_RESOURCES;

  CopyMem(Page, gcApParkTemplate, gcApParkDataOffset);
  CopyMem(Page + kGdtOffset, kGdt, sizeof kGdt);
  auto* const Data = reinterpret_cast<AP_PARK_DATA*>(Page + gcApParkDataOffset);
  Data->GdtLimit = sizeof kGdt - 1;
  Data->GdtBase = static_cast<UINT32>(ToAddress(Page + kGdtOffset));
  Data->LongModeOffset = static_cast<UINT32>(ToAddress(Page + gcApParkLongModeOffset));
  Data->LongModeSelector = kLongModeSelector;
  Data->Cr3 = Cr3;
  Data->Count = 0;
  Data->Stacks = ToAddress(Stacks);
  Data->StackSize = kApStackSize;
  const std::span<volatile UINT32> Places{Data->ApicIds, std::size(mApicIds) - 1};
  MarkPlacesUnfilled(Places);
  WakeToStartupPage(static_cast<UINT32>(ToAddress(Page)), Data->Count, Expected);
  mApicIds[0] = ReadApicId();
  mCount = GatherApicIds(Data->Count, Places, Expected, mApicIds);
  std::sort(mApicIds + 1, mApicIds + mCount);
  WriteDebugMessage(DEBUG_INFO, "MpServicesDxe: %d of %d processors\n", mCount, Expected);
  return EFI_SUCCESS;
}

bool IsBootProcessor() { return ReadApicId() == mApicIds[0]; }

EFI_STATUS EFIAPI GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL*, UINTN* Number, UINTN* Enabled) {
  if (!IsBootProcessor()) return EFI_DEVICE_ERROR;
  if (Number == nullptr || Enabled == nullptr) return EFI_INVALID_PARAMETER;
  *Number = *Enabled = mCount;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetProcessorInfo(EFI_MP_SERVICES_PROTOCOL*, UINTN Index,
                                   EFI_PROCESSOR_INFORMATION* Info) {
  if (!IsBootProcessor()) return EFI_DEVICE_ERROR;
  if (Info == nullptr) return EFI_INVALID_PARAMETER;
  if (Index >= mCount) return EFI_NOT_FOUND;
  Info->ProcessorId = mApicIds[Index];
  Info->StatusFlag =
      PROCESSOR_ENABLED_BIT | PROCESSOR_HEALTH_STATUS_BIT | (Index == 0 ? PROCESSOR_AS_BSP_BIT : 0);
  SplitApicIdLocation(mApicIds[Index], &Info->Location.Package, &Info->Location.Core,
                      &Info->Location.Thread);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StartupAllAPs(EFI_MP_SERVICES_PROTOCOL*, EFI_AP_PROCEDURE, BOOLEAN, EFI_EVENT,
                                UINTN, void*, UINTN**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StartupThisAP(EFI_MP_SERVICES_PROTOCOL*, EFI_AP_PROCEDURE, UINTN, EFI_EVENT,
                                UINTN, void*, BOOLEAN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SwitchBSP(EFI_MP_SERVICES_PROTOCOL*, UINTN, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI EnableDisableAP(EFI_MP_SERVICES_PROTOCOL*, UINTN, BOOLEAN, UINT32*) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI WhoAmI(EFI_MP_SERVICES_PROTOCOL*, UINTN* Number) {
  if (Number == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 Own = ReadApicId();
  const std::span Known{mApicIds, mCount};
  const auto Found = std::ranges::find(Known, Own);
  if (Found == Known.end()) return EFI_NOT_FOUND;
  *Number = static_cast<UINTN>(Found - Known.begin());
  return EFI_SUCCESS;
}

constinit EFI_MP_SERVICES_PROTOCOL mMpServices{GetNumberOfProcessors,
                                               GetProcessorInfo,
                                               StartupAllAPs,
                                               StartupThisAP,
                                               SwitchBSP,
                                               EnableDisableAP,
                                               WhoAmI};

EFI_STATUS MpServicesMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  const UINTN Expected = ExpectedProcessors();
  mApicIds[0] = ReadApicId();
  if (Expected > 1) RETURN_IF_ERROR(ParkApplicationProcessors(Expected));
  EFI_HANDLE Handle = ImageHandle;
  return InstallProtocol(Handle, mMpServices);
}

}  // namespace

UEFI_IMAGE_ENTRY(MpServicesMain)
