// The records of an S3 wake, read back as the wake path reads them: through the lock-box table.
#include <cstring>
#include <new>

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <Guid/AcpiS3Context.h>
#include <Guid/LockBox.h>
#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <IndustryStandard/Acpi.h>
#include <Library/SwitchStackLib.h>
#include <Platform/MemoryMap.h>

#include "Executor.h"
#include "S3Save.h"

namespace {

using FADT = EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE;
using FACS = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE;

constexpr UINT64 kBelow4GiB = UINT32_MAX;
constexpr UINTN kShadowSpace = 32;

using EXECUTOR_ENTRY = void(EFIAPI*)(void* Context, void* State);

// What the executor's return into the wake path saw.
struct Return {
  void* Context;
  PEI_S3_RESUME_STATE* State;
  UINT64 FrameAddress;  // The return address lies 8 bytes above it, the shadow space 16.
  UINT64 ReturnAddress;
};
Return gReturn;
JUMP_BUFFER gBackToTest;

void EFIAPI ReturnEntry(void* Context, void* State) {
  gReturn = {Context, static_cast<PEI_S3_RESUME_STATE*>(State),
             ToAddress(__builtin_frame_address(0)), ToAddress(__builtin_return_address(0))};
  ResumeFromJumpBuffer(&gBackToTest, 1);
}

// A root pointer with both root tables, each listing an SSDT before the FADT.
struct AcpiTables {
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER Root;
  EFI_ACPI_DESCRIPTION_HEADER Xsdt;
  UINT64 XsdtEntries[2];
  EFI_ACPI_DESCRIPTION_HEADER Rsdt;
  UINT32 RsdtEntries[2];
  EFI_ACPI_DESCRIPTION_HEADER Ssdt;
  FADT Fadt;
  FACS Facs;
};

EFI_ACPI_DESCRIPTION_HEADER Header(UINT32 Signature, UINT32 Length) {
  return {.Signature = Signature, .Length = Length, .Revision = 1};
}

class S3SaveTest : public DxeTest {
 protected:
  S3SaveTest() {
    mLockBoxes = reinterpret_cast<MEMORY_LOCK_BOX_TABLE*>(
        Machine().AddMemory(kLockBoxTablePage.Base, kLockBoxTablePage.Size));
    EFI_PHYSICAL_ADDRESS Address = kBelow4GiB;
    EXPECT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, 1, &Address),
              EFI_SUCCESS);
    mTables = new (ToPointer<void>(Address)) AcpiTables{};
    AcpiTables& Tables = *mTables;
    Tables.Root = {.Signature = kAcpiRootPointerSignature,
                   .Revision = 2,
                   .RsdtAddress = static_cast<UINT32>(ToAddress(&Tables.Rsdt)),
                   .XsdtAddress = ToAddress(&Tables.Xsdt)};
    Tables.Xsdt = Header(kAcpiXsdtSignature, sizeof Tables.Xsdt + sizeof Tables.XsdtEntries);
    Tables.Rsdt = Header(kAcpiRsdtSignature, sizeof Tables.Rsdt + sizeof Tables.RsdtEntries);
    const UINT64 Listed[] = {ToAddress(&Tables.Ssdt), ToAddress(&Tables.Fadt)};
    for (UINTN Index = 0; Index < 2; ++Index) {
      Tables.XsdtEntries[Index] = Listed[Index];
      Tables.RsdtEntries[Index] = static_cast<UINT32>(Listed[Index]);
    }
    Tables.Ssdt = Header(kAcpiSsdtSignature, sizeof Tables.Ssdt);
    Tables.Fadt.Header = Header(kAcpiFadtSignature, sizeof Tables.Fadt);
    Tables.Fadt.FirmwareCtrl = static_cast<UINT32>(ToAddress(&Tables.Facs));
    Tables.Facs = {.Signature = kAcpiFacsSignature, .Length = sizeof(FACS)};
    EXPECT_EQ(gBS->InstallConfigurationTable(&kAcpi20TableGuid, &Tables.Root), EFI_SUCCESS);
  }

  // An entry's fields, which are unaligned in the table.
  struct Box {
    EFI_GUID Guid;
    UINT64 OrigAddress, CopyAddress;
    UINT32 Size;
    UINT64 Attributes;
  };
  Box Entry(UINTN Index) const {
    const MEMORY_LOCK_BOX_ENTRY& Each = mLockBoxes->Entries[Index];
    return {Each.Guid, Each.OrigAddress, Each.CopyAddress, Each.Size, Each.Attributes};
  }

  // What the wake path restores: into a variable, or in place.
  UINT64 RestoredAddress(UINTN Index) const {
    EXPECT_EQ(Entry(Index).Size, sizeof(UINT64));
    EXPECT_EQ(Entry(Index).Attributes, 0u);
    return *ToPointer<const UINT64>(Entry(Index).CopyAddress);
  }
  template <typename Record>
  Record RestoredInPlace(UINTN Index, UINT64 Address) const {
    EXPECT_EQ(Entry(Index).Guid, Record::kGuid);
    EXPECT_EQ(Entry(Index).OrigAddress, Address);
    EXPECT_EQ(Entry(Index).Size, sizeof(Record));
    EXPECT_EQ(Entry(Index).Attributes, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    Record Saved;
    std::memcpy(&Saved, ToPointer<const void>(Entry(Index).CopyAddress), sizeof Saved);
    return Saved;
  }

  void ExpectInNvsBelow4GiB(UINT64 Address) const {
    EXPECT_EQ(Memory.TypeOf(ToPointer<void>(Address)), EfiACPIMemoryNVS) << std::hex << Address;
    EXPECT_LE(Address, kBelow4GiB);
  }

  MEMORY_LOCK_BOX_TABLE* mLockBoxes;
  AcpiTables* mTables;
};

TEST_F(S3SaveTest, TheLockBoxesLeadToTheOperatingSystemsFacsAndTheExecutor) {
  ASSERT_EQ(SaveS3WakeState(), EFI_SUCCESS);

  EXPECT_EQ(Entry(0).Guid, kAcpiVariableGuid);
  const UINT64 ContextAddress = RestoredAddress(0);
  const auto Context = RestoredInPlace<ACPI_S3_CONTEXT>(1, ContextAddress);
  EXPECT_EQ(Context.AcpiFacsTable, ToAddress(&mTables->Facs));
  EXPECT_EQ(Entry(2).Guid, kBootScriptExecutorVariableAddressGuid);
  const UINT64 ExecutorAddress = RestoredAddress(2);
  const auto Executor = RestoredInPlace<BOOT_SCRIPT_EXECUTOR_VARIABLE>(3, ExecutorAddress);
  EXPECT_EQ(Entry(4).Size, 0u);

  const UINT64 StackTop = Context.BootScriptStackBase + Context.BootScriptStackSize;
  EXPECT_EQ(StackTop % 16, 0u);
  EXPECT_GE(Context.BootScriptStackSize, EFI_PAGE_SIZE);
  const UINT64 Code = Executor.BootScriptExecutorEntrypoint;
  for (const UINT64 Address : {ContextAddress, ExecutorAddress, Entry(0).CopyAddress,
                               Entry(1).CopyAddress, Entry(2).CopyAddress, Entry(3).CopyAddress,
                               Context.BootScriptStackBase, StackTop - 1, Code}) {
    ExpectInNvsBelow4GiB(Address);
  }
}

// The routine's 16-bit segment is based at the copy, and the GDT register names the copy's GDT;
// every other byte is the template's.
TEST_F(S3SaveTest, TheExecutorsCopyIsPatchedForWhereItLies) {
  ASSERT_EQ(SaveS3WakeState(), EFI_SUCCESS);
  const auto Executor = RestoredInPlace<BOOT_SCRIPT_EXECUTOR_VARIABLE>(3, RestoredAddress(2));
  const auto* const Copy = ToPointer<const UINT8>(Executor.BootScriptExecutorEntrypoint);
  const auto Offset = [](const UINT8* Label) { return UINTN(Label - gS3ExecutorTemplate); };

  const UINT64 Routine = ToAddress(Copy + Offset(gS3TransferRoutine));
  UINT64 Descriptor, GdtBase;
  std::memcpy(&Descriptor, Copy + Offset(gS3PatchCode16Descriptor), 8);
  std::memcpy(&GdtBase, Copy + Offset(gS3PatchGdtBase), 8);
  constexpr UINT64 kBaseBits = 0xFF0000FF'FFFF0000;
  const UINT64 Base = (Descriptor >> 16 & 0xFFFFFF) | (Descriptor >> 56) << 24;
  EXPECT_EQ(Base, Routine);
  EXPECT_EQ(Descriptor & ~kBaseBits, 0x00009B000000FFFFu & ~kBaseBits);
  EXPECT_EQ(GdtBase, ToAddress(Copy + Offset(gS3TransferGdt)));

  for (UINTN Index = 0; Index < Offset(gS3ExecutorTemplateEnd); ++Index) {
    const bool Patched = (Index >= Offset(gS3PatchCode16Descriptor) &&
                          Index < Offset(gS3PatchCode16Descriptor) + 8) ||
                         (Index >= Offset(gS3PatchGdtBase) && Index < Offset(gS3PatchGdtBase) + 8);
    if (!Patched) EXPECT_EQ(Copy[Index], gS3ExecutorTemplate[Index]) << Index;
  }
}

// The executor's part in long mode, run on the host: it reports a script that succeeded, names
// its transfer routine and calls the wake path back on the stack that the state names.
TEST_F(S3SaveTest, TheExecutorReturnsThroughTheResumeState) {
  ASSERT_EQ(SaveS3WakeState(), EFI_SUCCESS);
  const auto Executor = RestoredInPlace<BOOT_SCRIPT_EXECUTOR_VARIABLE>(3, RestoredAddress(2));
  auto* const Code = ToPointer<UINT8>(Executor.BootScriptExecutorEntrypoint);
  ASSERT_EQ(mprotect(Code, EFI_PAGE_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC), 0);

  constexpr UINTN kStackSize = 16 * 1024;
  // On this thread's stack, where the sanitizer follows the jump back.
  alignas(16) UINT8 ReturnStack[kStackSize];
  // Not 16-byte aligned, as an address in a frame need not be.
  const UINT64 ReturnTop = ToAddress(ReturnStack) + kStackSize - 24 - 4;
  PEI_S3_RESUME_STATE State{.ReturnCodeSegment = 0x10,
                            .ScriptStatus = UINT64_MAX,
                            .ReturnEntry = ToAddress(&ReturnEntry),
                            .ReturnStack = ReturnTop};
  ACPI_S3_CONTEXT Context{};
  if (SetJump(&gBackToTest) == 0) {
    reinterpret_cast<EXECUTOR_ENTRY>(Code)(&Context, &State);
    FAIL() << "the executor returned";
  }
  ASAN_UNPOISON_MEMORY_REGION(ReturnStack, kStackSize);

  EXPECT_EQ(gReturn.Context, &Context);
  EXPECT_EQ(gReturn.State, &State);
  EXPECT_EQ(gReturn.FrameAddress + 16, AlignDown(ReturnTop, 16) - kShadowSpace);
  EXPECT_GT(gReturn.ReturnAddress, ToAddress(Code));
  EXPECT_LT(gReturn.ReturnAddress, ToAddress(Code) + EFI_PAGE_SIZE);
  EXPECT_EQ(UINT64{State.ScriptStatus}, 0u);
  EXPECT_EQ(UINT64{State.TransferRoutine},
            ToAddress(Code + (gS3TransferRoutine - gS3ExecutorTemplate)));
}

// The 64-bit pointer counts when the 32-bit one is 0, and a first-revision root has only the RSDT.
TEST_F(S3SaveTest, FindsTheFacsThroughEitherPointerAndEitherRootTable) {
  mTables->Fadt.FirmwareCtrl = 0;
  mTables->Fadt.XFirmwareCtrl = ToAddress(&mTables->Facs);
  mTables->Root.Revision = 0;
  mTables->Root.XsdtAddress = 0;
  ASSERT_EQ(SaveS3WakeState(), EFI_SUCCESS);
  const auto Context = RestoredInPlace<ACPI_S3_CONTEXT>(1, RestoredAddress(0));
  EXPECT_EQ(Context.AcpiFacsTable, ToAddress(&mTables->Facs));
}

TEST_F(S3SaveTest, WithoutAFacsNothingIsSaved) {
  const struct {
    const char* Case;
    void (*Spoil)(AcpiTables&);
  } kCases[] = {
      {"no FADT listed", [](AcpiTables& Tables) { Tables.Fadt.Header.Signature = 0; }},
      {"no FACS named", [](AcpiTables& Tables) { Tables.Fadt.FirmwareCtrl = 0; }},
      {"not a FACS", [](AcpiTables& Tables) { Tables.Facs.Signature = kAcpiDsdtSignature; }},
      {"FADT too short for the 64-bit pointer",
       [](AcpiTables& Tables) {
         Tables.Fadt.FirmwareCtrl = 0;
         Tables.Fadt.XFirmwareCtrl = ToAddress(&Tables.Facs);
         Tables.Fadt.Header.Length = offsetof(FADT, XFirmwareCtrl);
       }},
      {"no root pointer", [](AcpiTables& Tables) { Tables.Root.Signature = kAcpiRsdtSignature; }},
  };
  for (const auto& Case : kCases) {
    const AcpiTables Kept = *mTables;
    Case.Spoil(*mTables);
    const UINTN Allocations = Memory.LiveCount();
    EXPECT_EQ(SaveS3WakeState(), EFI_NOT_FOUND) << Case.Case;
    EXPECT_EQ(Memory.LiveCount(), Allocations) << Case.Case;
    EXPECT_EQ(Entry(0).Size, 0u) << Case.Case;
    *mTables = Kept;
  }
}

}  // namespace
