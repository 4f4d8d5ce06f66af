#include "EntrySetup.h"

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/SwitchStackLib.h>
#include <Pi/Hob.h>

#include "CpuPrivate.h"
#include "Protection.h"
#include "Relocation.h"
#include "SmiIdt.h"
#include "SmramLayout.h"
#include "SyncData.h"
#include "Templates.h"

namespace {

constexpr UINTN kTssSize = 104;
constexpr UINTN kTssIst1 = 0x24;
constexpr UINTN kGdtTssStep = sizeof gcSmiGdt + kTssSize;
constexpr UINT16 kCodeSelector = 0x38;
constexpr UINT16 kDataSelector = 0x20;

// The processor SMM descriptor at SMBASE + 0xFB00, as the entry code reads it.
struct [[gnu::packed]] PROCESSOR_SMM_DESCRIPTOR {
  CHAR8 Signature[8];
  UINT16 Size;
  UINT16 Version;
  UINT16 Flags;
  UINT16 CodeSelector;
  UINT16 DataSelector;
  UINT16 StackSelector;
  UINT16 OtherSelector;
  UINT8 Reserved[26];
  UINT64 GdtBase;
  UINT32 GdtSize;
  UINT8 Reserved2[36];
};
static_assert(sizeof(PROCESSOR_SMM_DESCRIPTOR) == 0x60 &&
              offsetof(PROCESSOR_SMM_DESCRIPTOR, DataSelector) == 0x10 &&
              offsetof(PROCESSOR_SMM_DESCRIPTOR, GdtBase) == 0x30);

void* AllocateTablePages(UINTN Pages) {
  void* const Memory = AllocPagesOfType(EfiRuntimeServicesData, Pages);
  return Memory != nullptr ? ZeroMem(Memory, PagesToSize(Pages)) : nullptr;
}

UINT8 CpuidAddressBits() {
  const UINT32 Max = Cpuid(0x80000000).Eax;
  return Max >= 0x80000008 ? static_cast<UINT8>(Cpuid(0x80000008).Eax) : 36;
}

// The GDT and TSS of each processor; the TSS gives the page fault the known-good stack.
UINT64 BuildGdts(UINT64 Stacks, UINT64 StackSize) {
  auto* const Block = static_cast<UINT8*>(
      AllocPagesOfType(EfiRuntimeServicesCode, SizeToPages(kGdtTssStep * mMaxNumberOfCpus)));
  ASSERT_NOT_NULL(Block);
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    UINT8* const Gdt = Block + Slot * kGdtTssStep;
    UINT8* const Tss = Gdt + sizeof gcSmiGdt;
    CopyMem(Gdt, gcSmiGdt, sizeof gcSmiGdt);
    ZeroMem(Tss, kTssSize);
    const UINT64 Base = ToAddress(Tss);
    auto* const Descriptor = reinterpret_cast<UINT64*>(Gdt + kTssSelector);
    Descriptor[0] |= (Base & 0xFFFFFF) << 16 | (Base >> 24 & 0xFF) << 56;
    Descriptor[1] = Base >> 32;
    const UINT64 KnownGoodTop = Stacks + Slot * StackSize + EFI_PAGE_SIZE;
    CopyMem(Tss + kTssIst1, &KnownGoodTop, sizeof KnownGoodTop);
  }
  mProtection.GdtBase = ToAddress(Block);
  mProtection.GdtSize = kGdtTssStep * mMaxNumberOfCpus;
  return ToAddress(Block);
}

void InstallEntry(UINTN Slot, UINT64 Gdt, UINT64 Stacks, UINT64 StackSize, UINT64 Root) {
  const UINT64 Smbase = mCpuHotPlugData.SmBase[Slot];
  auto* const Descriptor = AtPhysical<PROCESSOR_SMM_DESCRIPTOR>(Smbase + kSmmDescriptorOffset);
  *Descriptor = {.Signature = {'P', 'S', 'D', 'S', 'I', 'G', ' ', ' '},
                 .Size = sizeof(PROCESSOR_SMM_DESCRIPTOR),
                 .Version = 2,
                 .Flags = 4,
                 .CodeSelector = kCodeSelector,
                 .DataSelector = kDataSelector,
                 .StackSelector = kDataSelector,
                 .OtherSelector = kDataSelector,
                 .Reserved = {},
                 .GdtBase = Gdt + Slot * kGdtTssStep,
                 .GdtSize = sizeof gcSmiGdt,
                 .Reserved2 = {}};
  const UINT64 StackTop = Stacks + (Slot + 1) * StackSize - sizeof(UINT64);
  *ToPointer<UINT64>(StackTop) = Slot;
  PatchInstructionImmediate(gPatchSmbase, Smbase, 4);
  PatchInstructionImmediate(gPatchSmiStack, StackTop, 4);
  PatchInstructionImmediate(gPatchSmiCr3, Root, 4);
  CopyMem(AtPhysical(Smbase + kSmiEntryOffset), gcSmiHandlerTemplate, gcSmiHandlerSize);
}

}  // namespace

MM_PAGING ReadPagingFeatures(UINT64 Stacks, UINT64 StackSize, UINTN Slots, UINT64 EncryptionMask) {
  const auto* const CpuHob = static_cast<const EFI_HOB_CPU*>(FindFirstHobOfType(EFI_HOB_TYPE_CPU));
  const UINT8 CpuidBits = CpuidAddressBits();
  const UINT8 Bits = CpuHob != nullptr ? CpuHob->SizeOfMemorySpace : CpuidBits;
  const bool La57 = (Cpuid(7, 0).Ecx & Bit(16)) != 0;
  const bool FiveLevel = CpuidBits > 48;
  WriteDebugMessage(DEBUG_INFO, "PhysicalAddressBits = %d, 5LPageTable = %d.\n", CpuidBits, La57);
  if (FiveLevel) ASSERT_TEXT(La57, "ExtFeatureEcx.Bits.FiveLevelPage == 1");
  const bool Has1GiB = Cpuid(0x80000000).Eax > 0x80000000 && (Cpuid(0x80000001).Edx & Bit(26)) != 0;
  WriteDebugMessage(DEBUG_INFO, "5LevelPaging Needed             - %d\n", FiveLevel);
  WriteDebugMessage(DEBUG_INFO, "1GPageTable Support             - %d\n", Has1GiB);
  WriteDebugMessage(DEBUG_INFO, "PcdCpuSmmRestrictedMemoryAccess - %d\n", 1);
  WriteDebugMessage(DEBUG_INFO, "PhysicalAddressBits             - %d\n", Bits);
  return {.PhysicalAddressBits = Bits,
          .FiveLevel = FiveLevel,
          .Has1GiBPages = Has1GiB,
          .EncryptionMask = EncryptionMask,
          .Stacks = Stacks,
          .StackSize = StackSize,
          .CpuCount = Slots,
          .Allocate = AllocateTablePages};
}

UINT64 InitializeMmSyncAndPaging(const MM_PAGING& Paging) {
  InitializeMpSyncData(kMmSyncModeTraditional);
  const UINT64 Gdt = BuildGdts(Paging.Stacks, Paging.StackSize);

  const UINT64 Root = BuildMmPageTables(Paging);
  ASSERT(Root != 0 && Root < 4_GiB);
  ASSERT_SUCCEEDS(RegisterExceptionCallback(14, MmPageFaultHandler));
  UseKnownGoodStackForPageFaults();

  PatchInstructionImmediate(gPatch5LevelPaging, Paging.FiveLevel, 1);
  PatchInstructionImmediate(gPatchSmiIdtr, ToAddress(&gcSmiIdtr), 8);
  PatchInstructionImmediate(gPatchSmiRendezvous, ToAddress(&SmiRendezvous), 8);
  for (UINTN Slot = 0; Slot < mMaxNumberOfCpus; ++Slot) {
    InstallEntry(Slot, Gdt, Paging.Stacks, Paging.StackSize, Root);
  }
  mProtection.Tables = {.Root = Root,
                        .FiveLevel = Paging.FiveLevel,
                        .EncryptionMask = Paging.EncryptionMask,
                        .XdSupported = mXdSupported,
                        .PhysicalAddressBits = Paging.PhysicalAddressBits,
                        .Allocate = AllocateTablePages};
  mProtection.IdtBase = gcSmiIdtr.Base;
  mProtection.IdtSize = gcSmiIdtr.Limit + 1;
  mProtection.Stacks = Paging.Stacks;
  mProtection.StackSize = Paging.StackSize;
  return Root;
}
