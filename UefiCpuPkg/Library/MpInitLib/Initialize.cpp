// The MP initialisation of PEI: the shared buffer, the first count of the processors, and what
// every processor takes from the boot processor.
#include <Guid/MicrocodePatchHob.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/MpInitLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Settings.h>

#include "MpContext.h"

namespace {

constexpr UINT32 kLargestXApicCount = 255;
constexpr UINT32 kLargestXApicId = 0xFE;
constexpr EFI_GUID kS3SmmInitDonePpiGuid = "8F9D4825-797D-48FC-8471-845025792EF6"_guid;

// The parts of the one allocation, in order.
struct MpBufferLayout {
  UINTN Signals;
  UINTN Backup;
  UINTN Idt;
  UINTN Context;
  UINTN Slots;
  UINTN CpuInfo;
  UINTN Size;
};

MpBufferLayout LayOut(UINTN Processors, UINTN BackupSize, UINTN IdtSize) {
  MpBufferLayout Layout{};
  Layout.Signals = Processors * kApStackSize;
  Layout.Backup = Layout.Signals + Processors * sizeof(UINT32);
  Layout.Idt = AlignUp(Layout.Backup + BackupSize, 8);
  Layout.Context = Layout.Idt + IdtSize;
  Layout.Slots = Layout.Context + sizeof(MP_CONTEXT);
  Layout.CpuInfo = Layout.Slots + Processors * sizeof(CPU_AP_ENTRY);
  Layout.Size = Layout.CpuInfo + Processors * sizeof(CPU_INFO_IN_HOB);
  return Layout;
}

MP_ADDRESS_MAP StartupCodeMap() {
  return {.StartupCode = ToAddress(ApStartupCode),
          .LongModeEntryOffset = kLongModeEntryOffset,
          .StartupCodeSize = kStartupCodeSize,
          .ParkingCode = ToAddress(ApParkingCode),
          .ParkingCodeSize = 0xFA,
          .ProtectedModeEntryOffset = kProtectedModeEntryOffset,
          .RealModeSwitchSize = kRealModeSwitchSize,
          .RealModeSwitchOffset = kStartupCodeSize,
          .HighRealModeSwitchOffset = 0x233,
          .RealModeSwitch16Offset = 0x2ED,
          .RealModeSwitch16Size = 0x1F};
}

MP_CONTEXT& AllocateContext(UINTN Processors) {
  const UINTN BackupSize = ApResetVectorSize(PcdGet(PcdMaxCpuCount));
  const DESCRIPTOR_REGISTER Idtr = StoreIdtRegister();
  const MpBufferLayout Layout = LayOut(Processors, BackupSize, Idtr.Limit + 1U);
  auto* const Buffer = static_cast<UINT8*>(AllocPages(SizeToPages(Layout.Size)));
  ASSERT_NOT_NULL(Buffer);
  ZeroMem(Buffer, Layout.Size);

  // The processors' IDT is a copy, so that the context lies right behind it.
  CopyMem(Buffer + Layout.Idt, ToPointer(Idtr.Base), Idtr.Limit + 1U);
  auto& Context = *reinterpret_cast<MP_CONTEXT*>(Buffer + Layout.Context);
  Context.StackArea = ToAddress(Buffer);
  Context.StackSlotSize = kApStackSize;
  Context.BackupBuffer = ToAddress(Buffer + Layout.Backup);
  Context.BackupBufferSize = BackupSize;
  Context.Slots = reinterpret_cast<CPU_AP_ENTRY*>(Buffer + Layout.Slots);
  Context.CpuInfoInHob = ToAddress(Buffer + Layout.CpuInfo);
  ASSERT_TEXT(Context.CpuInfoInHob + sizeof(CPU_INFO_IN_HOB) * Processors ==
                  ToAddress(Buffer) + Layout.Size,
              "(CpuMpData->CpuInfoInHob + sizeof (CPU_INFO_IN_HOB) * MaxLogicalProcessorNumber) "
              "== Buffer + BufferSize");

  auto* const Signals = reinterpret_cast<volatile UINT32*>(Buffer + Layout.Signals);
  for (UINTN Number = 0; Number < Processors; ++Number) {
    Context.Slot(Number).StartSignal = &Signals[Number];
  }

  CPU_VOLATILE_REGISTERS& BspRegisters = Context.Slot(0).VolatileRegisters;
  SaveVolatileRegisters(BspRegisters);
  BspRegisters.Idtr.Base = ToAddress(Buffer + Layout.Idt);
  BspRegisters.Tr = 0;
  return Context;
}

void FillContext(MP_CONTEXT& Context) {
  InitSpinLock(&Context.MpLock);
  Context.InitFlag = 0;
  Context.CpuCount = 1;
  Context.BspNumber = 0;
  Context.WakeupBuffer = kNoWakeupBuffer;
  Context.SevEsActive = PcdGet(PcdSevEsActive);
  Context.SevEsApBuffer = kNoWakeupBuffer;
  Context.GhcbBase = PcdGet(PcdGhcbPagesBase);
  Context.BootCpuCount = PcdGet(PcdBootCpuCount);
  Context.PossibleCpuCount = PcdGet(PcdMaxCpuCount);
  InitializeApSlot(Context, 0, 0, Context.StackArea + kApStackSize);
  Context.AddressMap = StartupCodeMap();
  Context.ApLoopMode = kApLoopHalt;
  WriteDebugMessage(DEBUG_INFO, "AP Loop Mode is %d\n", Context.ApLoopMode);
  Context.WakeByInitSipiSipi = true;
}

void SetAllApsIdle(MP_CONTEXT& Context) {
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    if (Number != Context.BspNumber) SetApState(Context.Slot(Number), ApIdle);
  }
}

void WaitForAllAps(MP_CONTEXT& Context) {
  while (Context.FinishedCount < Context.CpuCount - 1) CpuPause();
}

void EFIAPI SwitchToX2Apic(void*) { EnableX2ApicMode(); }

void ForceX2ApicIfNeeded(MP_CONTEXT& Context) {
  bool Needed = Context.CpuCount > kLargestXApicCount;
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    Needed |= Context.CpuInfo()[Number].InitialApicId > kLargestXApicId;
  }
  if (!Needed) return;
  WriteDebugMessage(DEBUG_INFO, "Force x2APIC mode!\n");
  WakeApplicationProcessors(Context, true, 0, SwitchToX2Apic, nullptr, true);
  WaitForAllAps(Context);
  EnableX2ApicMode();
  SetAllApsIdle(Context);
}

// A processor's record and its slot's lasting parts move together.
void SwapProcessors(MP_CONTEXT& Context, UINTN First, UINTN Second) {
  CPU_INFO_IN_HOB* const Info = Context.CpuInfo();
  std::swap(Info[First], Info[Second]);
  CPU_AP_ENTRY& A = Context.Slot(First);
  CPU_AP_ENTRY& B = Context.Slot(Second);
  std::swap(A.StartSignal, B.StartSignal);
  std::swap(A.CpuHealthy, B.CpuHealthy);
  std::swap(A.ProcessorSignature, B.ProcessorSignature);
  std::swap(A.PlatformId, B.PlatformId);
  std::swap(A.VolatileRegisters, B.VolatileRegisters);
}

void SortByApicId(MP_CONTEXT& Context) {
  const CPU_INFO_IN_HOB* const Info = Context.CpuInfo();
  for (UINTN Index = 0; Index + 1 < Context.CpuCount; ++Index) {
    UINTN Lowest = Index;
    for (UINTN Other = Index + 1; Other < Context.CpuCount; ++Other) {
      if (Info[Other].ApicId < Info[Lowest].ApicId) Lowest = Other;
    }
    if (Lowest != Index) SwapProcessors(Context, Index, Lowest);
  }
  const UINT32 BspApicId = ReadInitialApicId();
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    if (Info[Number].ApicId == BspApicId) Context.BspNumber = static_cast<UINT32>(Number);
  }
}

void CountProcessors(MP_CONTEXT& Context) {
  Context.InitFlag = ApInitConfig;
  WakeApplicationProcessors(Context, true, 0, nullptr, nullptr, true);
  Context.InitFlag = ApInitComplete;
  ASSERT_TEXT(Context.CpuCount <= Context.PossibleCpuCount,
              "CpuMpData->CpuCount <= LibPcdGet32(10U)");
  WaitForAllAps(Context);
  ForceX2ApicIfNeeded(Context);
  WriteDebugMessage(DEBUG_INFO, "APIC MODE is %d\n", GetLocalApicMode());
  SortByApicId(Context);
  WriteDebugMessage(DEBUG_INFO, "MpInitLib: Find %d processors in system.\n", Context.CpuCount);
}

// A second pass in one boot, after the memory moved: the processors keep their numbers.
void AdoptOldContext(MP_CONTEXT& Context, MP_CONTEXT& Old) {
  Context.CpuCount = Old.CpuCount;
  Context.BspNumber = Old.BspNumber;
  CopyMem(Context.CpuInfo(), Old.CpuInfo(), Old.CpuCount * sizeof(CPU_INFO_IN_HOB));
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    CPU_AP_ENTRY& Slot = Context.Slot(Number);
    InitSpinLock(&Slot.ApLock);
    Slot.CpuHealthy = Context.CpuInfo()[Number].Health == 0;
    Slot.ApFunction = nullptr;
  }
  Old.NextContext = &Context;
}

void SynchroniseAps(MP_CONTEXT& Context, bool Resync) {
  if (Resync) Context.InitFlag = ApInitResync;
  WakeApplicationProcessors(Context, true, 0, ApInitializeSync, &Context, true);
  WaitForAllAps(Context);
  if (Resync) Context.InitFlag = ApInitComplete;
  SetAllApsIdle(Context);
}

void BuildMicrocodePatchHob(const MP_CONTEXT& Context) {
  auto* const Hob = static_cast<MICROCODE_PATCH_HOB*>(CreateGuidHob(
      kMicrocodePatchHobGuid, sizeof(MICROCODE_PATCH_HOB) + Context.CpuCount * sizeof(UINT64)));
  Hob->MicrocodePatchAddress = Context.MicrocodePatchAddress;
  Hob->MicrocodePatchRegionSize = Context.MicrocodePatchRegionSize;
  Hob->ProcessorCount = Context.CpuCount;
  Hob->Reserved = 0;
  for (UINTN Number = 0; Number < Context.CpuCount; ++Number) {
    const UINT64 Entry = Context.Slot(Number).MicrocodeEntryAddr;
    Hob->ProcessorSpecificPatchOffset[Number] =
        Entry == 0 ? kMicrocodePatchNone : Entry - Context.MicrocodePatchAddress;
  }
}

EFI_STATUS EFIAPI MpOnS3SmmInitDone(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*,
                                    void*) {
  MP_CONTEXT& Context = GetMpContext();
  if (Context.ApLoopMode != kApLoopHalt) Context.WakeByInitSipiSipi = true;
  return EFI_SUCCESS;
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR kS3SmmInitDoneNotify{kLastCallbackNotify,
                                                         &kS3SmmInitDonePpiGuid, MpOnS3SmmInitDone};

}  // namespace

EFI_STATUS MpInitLibInitialize() {
  auto* const OldHob = GuidHobData<UINT64>(FindFirstGuidHob(kCpuMpDataHobGuid));
  MP_CONTEXT* const Old = OldHob == nullptr ? nullptr : ToPointer<MP_CONTEXT>(*OldHob);
  const UINTN Processors = Old != nullptr ? Old->CpuCount : PcdGet(PcdMaxCpuCount);
  ASSERT(Processors != 0);

  MP_CONTEXT& Context = AllocateContext(Processors);
  FillContext(Context);
  EnableApicVirtualWire();

  if (Old != nullptr) {
    AdoptOldContext(Context, *Old);
  } else if (Processors > 1) {
    CountProcessors(Context);
  }

  FindMicrocodeRegion(Context);
  MicrocodeDetect(Context, Context.BspNumber);
  ReadMtrrSettings(&Context.MtrrTable);
  if (Context.CpuCount > 1) SynchroniseAps(Context, Old != nullptr);

  BuildMicrocodePatchHob(Context);
  const UINT64 Address = ToAddress(&Context);
  CreateGuidHobWithData(kCpuMpDataHobGuid, &Address, sizeof Address);
  ASSERT_SUCCEEDS(PeiSvcNotifyPpi(&kS3SmmInitDoneNotify));
  return EFI_SUCCESS;
}
