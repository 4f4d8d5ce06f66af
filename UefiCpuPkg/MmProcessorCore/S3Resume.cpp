#include "S3Resume.h"

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/MtrrLib.h>
#include <Library/SynchronizationLib.h>
#include <Library/UefiLib.h>
#include <Register/Paging.h>

#include "CpuPrivate.h"
#include "Relocation.h"
#include "S3Data.h"
#include "S3Transfer.h"

SMM_S3_RESUME_STATE* mSmmS3ResumeState = nullptr;
UINT64 mApHaltLoopPage = 0;
bool mSmmS3Flag = false;

extern "C" {
extern const UINT8 gcApS3StartupCode[];
extern const UINT8 gcApS3HaltLoop[];
}

namespace {

constexpr UINTN kS3StackPages = 8;
constexpr UINT64 kTableBits = kPagePresent | kPageWritable | kPageUser | kPageAccessed | kPageDirty;
constexpr UINT16 kTemporaryIdtLimit = 511;  // 32 gates.

// The start-up block of S3Startup.S: the code, with two far jumps to patch, then the exchange area.
constexpr UINTN kApStartupCodeSize = 0xFD;
constexpr UINTN kProtectedModeJumpOffset = 0x3B;
constexpr UINTN kProtectedModeEntry = 0x41;
constexpr UINTN kLongModeJumpOffset = 0x7C;
constexpr UINTN kLongModeEntry = 0x82;
constexpr UINTN kHaltLoopSize = 11;

struct [[gnu::packed]] AP_S3_EXCHANGE {
  UINT64 Lock;          // 0xFF while a processor takes its stack.
  UINT64 NextStackTop;  // Each processor adds StackSize, and takes the sum.
  UINT64 StackSize;
  UINT64 ApProcedure;
  DESCRIPTOR_REGISTER Gdtr;
  DESCRIPTOR_REGISTER Idtr;
  UINT32 BlockAddress;
  UINT32 Cr3;
  UINT64 FirstProcedure;
};
static_assert(sizeof(AP_S3_EXCHANGE) == 68 && offsetof(AP_S3_EXCHANGE, Gdtr) == 32 &&
              offsetof(AP_S3_EXCHANGE, BlockAddress) == 52);

// In a GDT entry.
constexpr UINT64 kSegmentTypeShift = 40;
constexpr UINT64 kSegmentTypeMask = 0xF;
constexpr UINT64 kFirstCodeType = 9;
constexpr UINT64 kLongModeCode = Bit(53);
constexpr UINT64 kDefault32Bit = Bit(54);

// The others count down here: once after their tables before relocation, once in the halt loop.
constinit volatile UINT32 mNumberToFinish = 0;
constinit volatile bool mApsMayContinue = false;

[[noreturn]] void StopWithoutContext() {
  WriteDebugMessage(DEBUG_ERROR, "No context to return to PEI Phase\n");
  for (;;) CpuPause();
}

void WaitForTheOthers() {
  while (mNumberToFinish != 0) CpuPause();
}

const MTRR_FULL_SETTINGS* SavedMtrrs() {
  return ToPointer<const MTRR_FULL_SETTINGS>(mAcpiCpuData.MtrrTable);
}

void EFIAPI InitializeApS3Fpu() { SetCr4Osfxsr(); }

void PatchAddress32(UINT8* Block, UINTN Offset, UINT64 Value) {
  const auto Address = static_cast<UINT32>(Value);
  CopyMem(Block + Offset, &Address, sizeof Address);
}

void PrepareApStartupBlock() {
  const UINT64 Vector = mAcpiCpuData.StartupVector;
  ASSERT_TEXT(Vector < 0x100000, "StartupRoutine < 0x100000");
  ASSERT_TEXT(IsAligned(Vector, EFI_PAGE_SIZE), "(StartupRoutine & 0xfff) == 0");
  auto* const Block = AtPhysical<UINT8>(Vector);
  CopyMem(Block, gcApS3StartupCode, kApStartupCodeSize);
  PatchAddress32(Block, kProtectedModeJumpOffset, Vector + kProtectedModeEntry);
  PatchAddress32(Block, kLongModeJumpOffset, Vector + kLongModeEntry);

  AP_S3_EXCHANGE Exchange{};
  CopyMem(&Exchange.Gdtr, ToPointer(mAcpiCpuData.GdtrProfile), sizeof Exchange.Gdtr);
  CopyMem(&Exchange.Idtr, ToPointer(mAcpiCpuData.IdtrProfile), sizeof Exchange.Idtr);
  Exchange.NextStackTop = mAcpiCpuData.StackAddress;
  Exchange.StackSize = mAcpiCpuData.StackSize;
  Exchange.BlockAddress = static_cast<UINT32>(Vector);
  Exchange.Cr3 = static_cast<UINT32>(ReadCr3());
  Exchange.FirstProcedure = ToAddress(&InitializeApS3Fpu);
  Exchange.ApProcedure = ToAddress(&ApS3Procedure);
  CopyMem(Block + kApStartupCodeSize, &Exchange, sizeof Exchange);
}

// The others start from reset and replay their tables up to SMBASE relocation.
void RestoreBeforeRelocation() {
  WriteMtrrSettings(SavedMtrrs());
  ReplayRegisterTable(true);
  EnableApicVirtualWire();
  PrepareApStartupBlock();
  ASSERT_TEXT(mNumberOfCpus <= mAcpiCpuData.NumberOfCpus,
              "mNumberOfCpus <= mAcpiCpuData.NumberOfCpus");
  mNumberToFinish = static_cast<UINT32>(mNumberOfCpus - 1);
  mApsMayContinue = false;
  BroadcastInitStartupSequence(static_cast<UINT32>(mAcpiCpuData.StartupVector));
  WaitForTheOthers();
}

void RestoreAfterRelocation() {
  ASSERT_TEXT(mNumberOfCpus <= mAcpiCpuData.NumberOfCpus,
              "mNumberOfCpus <= mAcpiCpuData.NumberOfCpus");
  mNumberToFinish = static_cast<UINT32>(mNumberOfCpus - 1);
  mApsMayContinue = true;
  ReplayRegisterTable(false);
  WaitForTheOthers();
}

UINT16 First32BitCodeSelector() {
  const DESCRIPTOR_REGISTER Gdtr = StoreGdtRegister();
  const UINTN Count = (Gdtr.Limit + 1U) / sizeof(UINT64);
  const auto* const Entries = ToPointer<const UINT64>(Gdtr.Base);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const UINT64 Entry = Entries[Index];
    if ((Entry & kLongModeCode) == 0 &&
        (Entry >> kSegmentTypeShift & kSegmentTypeMask) >= kFirstCodeType &&
        (Entry & kDefault32Bit) != 0) {
      return static_cast<UINT16>(Index * sizeof(UINT64));
    }
  }
  ASSERT_TEXT(false, "Index != GdtEntryCount");
  return 0;
}

[[noreturn]] void ParkInHaltLoop() {
  CopyMem(AtPhysical(mApHaltLoopPage), gcApS3HaltLoop, kHaltLoopSize);
  const UINT16 Cs = First32BitCodeSelector();
  const UINT64 Stack = AlignDown(ToAddress(__builtin_frame_address(0)), 16);
  EnterHaltLoop(Cs, mApHaltLoopPage, &mNumberToFinish, Stack);
}

void LogReturnFields(const SMM_S3_RESUME_STATE& State) {
  // The record is packed: its fields are copied before they are passed on.
  WriteDebugMessage(DEBUG_INFO, "SMM S3 Return CS                = %x\n", UINT16{State.ReturnCs});
  WriteDebugMessage(DEBUG_INFO, "SMM S3 Return Entry Point       = %x\n",
                    UINT64{State.ReturnEntryPoint});
  WriteDebugMessage(DEBUG_INFO, "SMM S3 Return Context1          = %x\n",
                    UINT64{State.ReturnContext1});
  WriteDebugMessage(DEBUG_INFO, "SMM S3 Return Context2          = %x\n",
                    UINT64{State.ReturnContext2});
  WriteDebugMessage(DEBUG_INFO, "SMM S3 Return Stack Pointer     = %x\n",
                    UINT64{State.ReturnStackPointer});
}

// A PML4 whose first entry leads to the 4 GiB map; S3 enters MM on it.
UINT32 BuildS3PageTable(const MM_PAGING& Paging) {
  auto* const Pml4 = static_cast<UINT64*>(Paging.Allocate(1));
  ASSERT_TEXT(Pml4 != nullptr, "PTEntry != ((void *) 0)");
  const UINT64 Below4Gib = BuildBelow4GibPageTable(Paging);
  ASSERT(Below4Gib != 0);
  Pml4[0] = Below4Gib | Paging.EncryptionMask | kTableBits;
  ASSERT(ToAddress(Pml4) < 4_GiB);
  return static_cast<UINT32>(ToAddress(Pml4));
}

}  // namespace

void InitSmmS3ResumeState(const MM_PAGING& Paging, UINT32 Cr0, UINT32 Cr4) {
  auto* const Range = GuidHobData<EFI_SMRAM_DESCRIPTOR>(FindFirstGuidHob(kAcpiVariableGuid));
  if (Range == nullptr) {
    WriteDebugMessage(
        DEBUG_ERROR,
        "ERROR:%a(): HOB(gEfiAcpiVariableGuid=%g) needed by S3 resume doesn't exist!\n",
        "InitSmmS3ResumeState", &kAcpiVariableGuid);
    for (;;) CpuPause();
  }
  WriteDebugMessage(DEBUG_INFO, "SMM S3 SMRAM Structure = %x\n", ToAddress(Range));
  WriteDebugMessage(DEBUG_INFO, "SMM S3 Structure = %x\n", Range->CpuStart);
  auto* const State = AtPhysical<SMM_S3_RESUME_STATE>(Range->CpuStart);
  ZeroMem(State, sizeof *State);
  State->Signature = SMM_S3_RESUME_STATE::kSignature64;
  State->SmmS3ResumeEntryPoint = ToAddress(&SmmRestoreCpu);
  State->SmmS3StackBase = ToAddress(AllocPagesOfType(EfiRuntimeServicesData, kS3StackPages));
  State->SmmS3StackSize = State->SmmS3StackBase != 0 ? PagesToSize(kS3StackPages) : 0;
  State->SmmS3Cr0 = Cr0;
  State->SmmS3Cr4 = Cr4;
  State->SmmS3Cr3 = BuildS3PageTable(Paging);
  State->Smst = ToAddress(gMmst);
  mSmmS3ResumeState = State;

  EFI_PHYSICAL_ADDRESS Page = UINT32_MAX;
  ASSERT_SUCCEEDS(gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &Page));
  mApHaltLoopPage = Page;
}

void EFIAPI SmmRestoreCpu() {
  WriteDebugMessage(DEBUG_INFO, "SmmRestoreCpu()\n");
  mSmmS3Flag = true;
  SMM_S3_RESUME_STATE* const State = mSmmS3ResumeState;
  if (State == nullptr) StopWithoutContext();

  // Until the return, exceptions are reported through an IDT of this stack's.
  const bool FromLongMode = State->Signature == SMM_S3_RESUME_STATE::kSignature64;
  alignas(16) UINT8 TemporaryIdt[kTemporaryIdtLimit + 1] = {};
  DESCRIPTOR_REGISTER PeiIdtr{};
  if (FromLongMode) {
    PeiIdtr = StoreIdtRegister();
    LoadIdtRegister({kTemporaryIdtLimit, ToAddress(TemporaryIdt)});
    ASSERT_SUCCEEDS(InitExceptionHandlers());
  }

  if (mAcpiCpuData.NumberOfCpus != 0) RestoreBeforeRelocation();
  RelocateAllSmbases();
  if (mAcpiCpuData.NumberOfCpus != 0) RestoreAfterRelocation();
  // The next MMI hands the entry context to the MM foundation again.
  mRestoreSmmConfigurationInS3 = true;

  LogReturnFields(*State);
  if (State->Signature == SMM_S3_RESUME_STATE::kSignature32) {
    WriteDebugMessage(DEBUG_INFO, "Call SwitchStack() to return to S3 Resume in PEI Phase\n");
    ReturnToPeiOnItsStack(*State);
  }
  if (FromLongMode) {
    WriteDebugMessage(DEBUG_INFO,
                      "Call AsmDisablePaging64() to return to S3 Resume in PEI Phase\n");
    LoadIdtRegister(PeiIdtr);
    ReturnToPeiOutOfLongMode(*State);
  }
  StopWithoutContext();
}

void EFIAPI ApS3Procedure() {
  WriteMtrrSettings(SavedMtrrs());
  ReplayRegisterTable(true);
  AtomicDecrement32(&mNumberToFinish);
  while (!mApsMayContinue) CpuPause();

  EnableApicVirtualWire();
  MaskApicLintEntries();
  ReplayRegisterTable(false);
  ParkInHaltLoop();
}
