// The start-up of the processor driver, outside MM with SMRAM open: it lays out the tiles, moves
// every processor's SMBASE into them, builds what MMIs run on, and offers its services.
#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemEncryptSevLib.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/PcdLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/SwitchStackLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiLib.h>
#include <Protocol/MmReadyToLock.h>
#include <Protocol/MpServices.h>
#include <Protocol/SmmAccess2.h>
#include <Settings.h>

#include "CpuPrivate.h"
#include "EntrySetup.h"
#include "MpProtocol.h"
#include "Protection.h"
#include "Relocation.h"
#include "S3Data.h"
#include "S3Resume.h"
#include "SaveState.h"
#include "SmiIdt.h"
#include "SmramLayout.h"
#include "SyncData.h"
#include "Templates.h"

namespace {

constexpr UINT64 kStackSize = 0x6000;  // 16 KiB of stack, a known-good page and a guard page.
constexpr UINT64 kEncryptionMaskBits = 0x000FFFFFC0000000;
constexpr UINT32 kCpuidExtendedFeatures = 0x80000001;
constexpr UINT32 kLongModeSupported = 1U << 29;
constexpr UINT32 kMachineCheckArchitecture = 1U << 14;
constexpr UINTN kOldFamilySmbaseAlignment = 32_KiB;
// The progress code of MM initialisation of the host processor, and who reports it.
constexpr EFI_STATUS_CODE_VALUE kMmInitProgress = 0x00011008;
constexpr EFI_GUID kMmInitCallerId = "A3FF0EF5-0C28-42F5-B544-8C7DE1E80014"_guid;

EFI_SMRAM_DESCRIPTOR* mSmmCpuSmramRanges = nullptr;
UINT64 mAcpiCpuDataAddress = 0;  // Read at start-up, since the setting lies outside SMRAM.
UINTN mSmmCpuSmramRangeCount = 0;

EFI_STATUS EFIAPI ReadSaveState(const EFI_SMM_CPU_PROTOCOL*, UINTN Width,
                                EFI_MM_SAVE_STATE_REGISTER Register, UINTN CpuIndex, void* Buffer);
EFI_STATUS EFIAPI WriteSaveState(const EFI_SMM_CPU_PROTOCOL*, UINTN Width,
                                 EFI_MM_SAVE_STATE_REGISTER Register, UINTN CpuIndex,
                                 const void* Buffer);

constinit EFI_SMM_CPU_PROTOCOL mSmmCpu{ReadSaveState, WriteSaveState};
constinit EFI_SMM_CPU_SERVICE_PROTOCOL mSmmCpuService{
    GetProcessorInfo, SwitchBsp, AddProcessor, RemoveProcessor, WhoAmI, RegisterExceptionHandler};

bool IsPresentInThisMmi(UINTN Slot) { return *mSmmMpSyncData->CpuData[Slot].Present; }

SAVE_STATE_VIEW CurrentView() {
  return {gMmst->NumberOfCpus, gMmst->CpuSaveState, gSmmCpuPrivate.ProcessorInfo,
          IsPresentInThisMmi};
}

EFI_STATUS EFIAPI ReadSaveState(const EFI_SMM_CPU_PROTOCOL*, UINTN Width,
                                EFI_MM_SAVE_STATE_REGISTER Register, UINTN CpuIndex, void* Buffer) {
  return ReadCpuSaveState(CurrentView(), Width, Register, CpuIndex, Buffer);
}

EFI_STATUS EFIAPI WriteSaveState(const EFI_SMM_CPU_PROTOCOL*, UINTN Width,
                                 EFI_MM_SAVE_STATE_REGISTER Register, UINTN CpuIndex,
                                 const void* Buffer) {
  return WriteCpuSaveState(CurrentView(), Width, Register, CpuIndex, Buffer);
}

void ReadSmramRanges() {
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  ASSERT_SUCCEEDS(LocateProtocol(Access));
  UINTN Size = 0;
  const EFI_STATUS Status = Access->GetCapabilities(Access, &Size, nullptr);
  ASSERT_TEXT(Status == EFI_BUFFER_TOO_SMALL,
              "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (5)))");
  mSmmCpuSmramRanges = static_cast<EFI_SMRAM_DESCRIPTOR*>(AllocPool(Size));
  ASSERT_NOT_NULL(mSmmCpuSmramRanges);
  ASSERT_SUCCEEDS(Access->GetCapabilities(Access, &Size, mSmmCpuSmramRanges));
  mSmmCpuSmramRangeCount = Size / sizeof(EFI_SMRAM_DESCRIPTOR);
}

SMRR_RANGE FindSmrrRange() {
  const auto Smrr = ChooseSmrrRange({mSmmCpuSmramRanges, mSmmCpuSmramRangeCount});
  ASSERT_TEXT(Smrr.has_value(), "CurrentSmramRange != ((void *) 0)");
  WriteDebugMessage(DEBUG_INFO, "SMRR Base: 0x%x, SMRR Size: 0x%x\n", Smrr->Base, Smrr->Size);
  return *Smrr;
}

UINT8 SaveStateMode() {
  const UINT32 Version = Cpuid(1).Eax;
  const UINT32 Family = Version >> 8 & 0xF;
  UINT32 Model = Version >> 4 & 0xF;
  if (Family == 6 || Family == 15) Model |= (Version >> 16 & 0xF) << 4;
  const bool LongMode = Cpuid(0x80000000).Eax > 0x80000000 &&
                        (Cpuid(kCpuidExtendedFeatures).Edx & kLongModeSupported) != 0;
  const bool KnownLongModel = Family == 6 && (Model == 0x0F || Model == 0x17 || Model == 0x1C);
  return LongMode || KnownLongModel ? 64 : 32;
}

// Processors of families 4 and 5 want their SMBASE 32 KiB aligned.
void* AllocateTileBuffer(UINTN Pages) {
  const UINT32 Family = Cpuid(1).Eax >> 8 & 0xF;
  const UINTN Alignment = Family == 4 || Family == 5 ? kOldFamilySmbaseAlignment : EFI_PAGE_SIZE;
  return AllocAlignedPages(EfiRuntimeServicesCode, Pages, Alignment);
}

template <typename T>
T* AllocSlots(const CHAR8* What) {
  auto* const Array = static_cast<T*>(AllocZeroPool(sizeof(T) * mMaxNumberOfCpus));
  ASSERT_TEXT(Array != nullptr, What);
  return Array;
}

void LayOutTiles(const TILE_GEOMETRY& Tiles, UINT64 Buffer, EFI_MP_SERVICES_PROTOCOL& Mp) {
  auto& Private = gSmmCpuPrivate;
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    const UINT64 Smbase = Tiles.Smbase(Buffer, Slot);
    mCpuHotPlugData.SmBase[Slot] = Smbase;
    Private.CpuSaveStateSize[Slot] = kSaveStateSize;
    Private.CpuSaveState[Slot] = ToPointer(Smbase + kSaveStateOffset);
    Private.Operation[Slot] = MmCpuOpNone;
    if (Slot >= mNumberOfCpus) {
      Private.ProcessorInfo[Slot].ProcessorId = INVALID_APIC_ID;
      mCpuHotPlugData.ApicId[Slot] = INVALID_APIC_ID;
      continue;
    }
    ASSERT_SUCCEEDS(Mp.GetProcessorInfo(&Mp, Slot, &Private.ProcessorInfo[Slot]));
    mCpuHotPlugData.ApicId[Slot] = Private.ProcessorInfo[Slot].ProcessorId;
    WriteDebugMessage(
        DEBUG_INFO, "CPU[%03x]  APIC ID=%04x  SMBASE=%08x  SaveState=%08x  Size=%08x\n", Slot,
        Private.ProcessorInfo[Slot].ProcessorId, Smbase, Smbase + kSaveStateOffset, kSaveStateSize);
  }
}

// Under SEV the page of the initial save-state maps is encrypted again, then cleared, and given
// back unless it is SMRAM.
void CompleteRelocationUnderSev() {
  if (!MemEncryptSevIsEnabled()) return;
  const EFI_STATUS Status =
      SetMemoryEncDec(0, kInitialSaveStatePage, EFI_PAGE_SIZE, SevMode::Encrypt, true);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "%a: MemEncryptSevSetPageEncMask(): %r\n",
                      "SmmCpuFeaturesSmmRelocationComplete", Status);
    ASSERT_UNREACHABLE();
  }
  ZeroMem(AtPhysical(kInitialSaveStatePage), EFI_PAGE_SIZE);
  if (!PcdGet(PcdQ35SmramAtDefaultSmbase)) {
    ASSERT_SUCCEEDS(gBS->FreePages(kInitialSaveStatePage, 1));
  }
}

EFI_STATUS EFIAPI OnMmReadyToLock(const EFI_GUID*, void*, EFI_HANDLE) {
  if (mAcpiS3Enable) CopyS3CpuData(mAcpiCpuDataAddress);
  CaptureUefiMemoryMaps();
  mSmmReadyToLock = true;
  return EFI_SUCCESS;
}

EFI_STATUS InstallServices() {
  auto& Private = gSmmCpuPrivate;
  Private.Handle = nullptr;
  ASSERT_SUCCEEDS(gBS->InstallProtocolInterface(&Private.Handle,
                                                &EFI_MM_CONFIGURATION_PROTOCOL::kGuid,
                                                EFI_NATIVE_INTERFACE, &Private.Configuration));
  EFI_HANDLE Handle = nullptr;
  const auto Install = [&](const EFI_GUID& Guid, const void* Interface) {
    ASSERT_SUCCEEDS(gMmst->MmInstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE,
                                                      const_cast<void*>(Interface)));
  };
  Install(EFI_SMM_CPU_PROTOCOL::kGuid, &mSmmCpu);
  Install(MM_MEMORY_ATTRIBUTE_PROTOCOL::kGuid, &mMmMemoryAttribute);
  Private.ApWrapperFunc =
      AllocSlots<AP_PROCEDURE_WRAPPER>("gSmmCpuPrivate->ApWrapperFunc != ((void *) 0)");
  InitializeTokenPool();
  Install(EFI_MM_MP_PROTOCOL::kGuid, &mSmmMp);
  PcdSetOrAssert(PcdCpuHotPlugDataAddress, ToAddress(&mCpuHotPlugData));
  Install(EFI_SMM_CPU_SERVICE_PROTOCOL::kGuid, &mSmmCpuService);
  void* Registration = nullptr;
  ASSERT_SUCCEEDS(
      gMmst->MmRegisterProtocolNotify(&kMmReadyToLockProtocolGuid, OnMmReadyToLock, &Registration));
  return EFI_SUCCESS;
}

// The MP services, after checking that the processors they count fit the slots.
EFI_MP_SERVICES_PROTOCOL& CountProcessors() {
  EFI_MP_SERVICES_PROTOCOL* Mp = nullptr;
  ASSERT_SUCCEEDS(LocateProtocol(Mp));
  UINTN Enabled = 0;
  ASSERT_SUCCEEDS(Mp->GetNumberOfProcessors(Mp, &mNumberOfCpus, &Enabled));
  ASSERT_TEXT(mNumberOfCpus <= PcdGet(PcdMaxCpuCount), "mNumberOfCpus <= LibPcdGet32(10U)");
  return *Mp;
}

// Each slot's SMI entry and save state in one buffer, and the per-processor tables beside them.
TILE_GEOMETRY AllocateTiles(EFI_MP_SERVICES_PROTOCOL& Mp) {
  const auto Tiles = TILE_GEOMETRY::ForTemplate(gcSmiHandlerSize);
  WriteDebugMessage(DEBUG_INFO, "SMRAM TileSize = 0x%08x (0x%08x, 0x%08x)\n", Tiles.TileSize,
                    Tiles.CodeSize, kTileDataSize);
  ASSERT_TEXT(Tiles.TileSize <= kSaveStateOffset + kSaveStateSize - kSmiEntryOffset,
              "TileSize <= (0xfc00 + sizeof (SMRAM_SAVE_STATE_MAP) - 0x8000)");
  const UINTN BufferPages = Tiles.BufferPages(mMaxNumberOfCpus);
  const UINT64 Buffer = ToAddress(AllocateTileBuffer(BufferPages));
  ASSERT_TEXT(Buffer != 0, "Buffer != ((void *) 0)");
  WriteDebugMessage(DEBUG_INFO, "SMRAM SaveState Buffer (0x%08x, 0x%08x)\n", Buffer,
                    PagesToSize(BufferPages));

  auto& Private = gSmmCpuPrivate;
  Private.ProcessorInfo =
      AllocSlots<EFI_PROCESSOR_INFORMATION>("gSmmCpuPrivate->ProcessorInfo != ((void *) 0)");
  Private.Operation = AllocSlots<MM_CPU_OPERATION>("gSmmCpuPrivate->Operation != ((void *) 0)");
  Private.CpuSaveStateSize = AllocSlots<UINTN>("gSmmCpuPrivate->CpuSaveStateSize != ((void *) 0)");
  Private.CpuSaveState = AllocSlots<void*>("gSmmCpuPrivate->CpuSaveState != ((void *) 0)");
  Private.SmmCoreEntryContext.CpuSaveStateSize = Private.CpuSaveStateSize;
  Private.SmmCoreEntryContext.CpuSaveState = Private.CpuSaveState;
  mCpuHotPlugData.ApicId = AllocSlots<UINT64>("mCpuHotPlugData.ApicId != ((void *) 0)");
  mCpuHotPlugData.SmBase = AllocSlots<UINT64>("mCpuHotPlugData.SmBase != ((void *) 0)");
  mCpuHotPlugData.ArrayLength = static_cast<UINT32>(mMaxNumberOfCpus);
  LayOutTiles(Tiles, Buffer, Mp);
  return Tiles;
}

// One stack a slot; the SMI entry code starts on the first.
UINT64 AllocateStacks() {
  const UINT64 Stacks = ToAddress(
      AllocPagesOfType(EfiRuntimeServicesData, SizeToPages(kStackSize) * mMaxNumberOfCpus));
  ASSERT_TEXT(Stacks != 0, "Stacks != ((void *) 0)");
  WriteDebugMessage(DEBUG_INFO, "Stacks                   - 0x%x\n", Stacks);
  WriteDebugMessage(DEBUG_INFO, "mSmmStackSize            - 0x%x\n", kStackSize);
  WriteDebugMessage(DEBUG_INFO, "PcdCpuSmmStackGuard      - 0x%x\n", 1);
  PatchInstructionImmediate(gPatchSmmInitStack, Stacks + kStackSize - sizeof(UINT64), 8);
  return Stacks;
}

// What the page tables and the page-fault handler keep out of reach, and the tables themselves.
MM_PAGING ProtectSmram(const SMRR_RANGE& Smrr, const TILE_GEOMETRY& Tiles, UINT64 Stacks,
                       UINT64 EncryptionMask) {
  mProtection.Smrr = Smrr;
  mProtection.Smram = {mSmmCpuSmramRanges, mSmmCpuSmramRangeCount};
  mProtection.Tiles = Tiles;
  mProtection.SmBase = mCpuHotPlugData.SmBase;
  mProtection.Slots = mMaxNumberOfCpus;
  const MM_PAGING Paging = ReadPagingFeatures(Stacks, kStackSize, mMaxNumberOfCpus, EncryptionMask);
  InitializeMmSyncAndPaging(Paging);
  return Paging;
}

EFI_STATUS MmProcessorCoreInitialize(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ReportStatusCodeViaProtocol(EFI_PROGRESS_CODE, kMmInitProgress, &kMmInitCallerId, nullptr);
  ReadSmramRanges();
  const SMRR_RANGE Smrr = FindSmrrRange();
  mCpuHotPlugData.SmrrBase = Smrr.Base;
  mCpuHotPlugData.SmrrSize = Smrr.Size;
  EFI_MP_SERVICES_PROTOCOL& Mp = CountProcessors();

  WriteDebugMessage(DEBUG_INFO, "PcdCpuSmmCodeAccessCheckEnable = %d\n", 1);
  const UINT64 EncryptionMask = PcdGet(PcdEncryptionMask) & kEncryptionMaskBits;
  WriteDebugMessage(DEBUG_INFO, "mAddressEncMask = 0x%lx\n", EncryptionMask);
  mMaxNumberOfCpus = PcdGet(PcdMaxCpuCount);
  gSmmCpuPrivate.SmmCoreEntryContext.NumberOfCpus = mMaxNumberOfCpus;
  mSmmSaveStateMode = SaveStateMode();
  mMachineCheckSupported = (Cpuid(1).Edx & kMachineCheckArchitecture) != 0;
  WriteDebugMessage(DEBUG_INFO, "PcdControlFlowEnforcementPropertyMask = %d\n", 0);

  const TILE_GEOMETRY Tiles = AllocateTiles(Mp);
  const UINT64 Stacks = AllocateStacks();
  InitializeSmiIdt();
  mRebased = AllocSlots<BOOLEAN>("mRebased != ((void *) 0)");
  RelocateAllSmbases();
  CompleteRelocationUnderSev();

  WriteDebugMessage(DEBUG_INFO, "mXdSupported - 0x%x\n", mXdSupported);
  mTimeout = PcdGet(PcdApSyncTimeoutMicroseconds) * kPmTimerFrequency / 1'000'000;
  const MM_PAGING Paging = ProtectSmram(Smrr, Tiles, Stacks, EncryptionMask);

  RETURN_IF_ERROR(InstallServices());
  mAcpiS3Enable = PcdGet(PcdS3Enabled);
  mAcpiCpuDataAddress = PcdGet(PcdAcpiCpuDataAddress);
  if (mAcpiS3Enable) InitSmmS3ResumeState(Paging, mSmmCr0, mSmmCr4);
  WriteDebugMessage(DEBUG_INFO, "SMM CPU Module exit from SMRAM with EFI_SUCCESS\n");
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(MmProcessorCoreInitialize)
