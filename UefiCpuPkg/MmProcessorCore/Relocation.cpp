#include "Relocation.h"

#include <Base/Address.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/SwitchStackLib.h>
#include <Register/FlatGdt.h>

#include "CpuPrivate.h"
#include "S3Resume.h"
#include "SmiIdt.h"
#include "SmramLayout.h"
#include "SyncData.h"
#include "Templates.h"

// The flat table, with the entry code's own 32-bit code and data segments at 0x08 and 0x20 and the
// TSS at 0x40.
constinit const UINT64 gcSmiGdt[kSmiGdtEntries] = {
    0,
    GDT_CODE32_DESCRIPTOR,  // 0x08
    GDT_CODE32_DESCRIPTOR,
    GDT_DATA_DESCRIPTOR,
    GDT_DATA_DESCRIPTOR,  // 0x20
    GDT_CODE16_DESCRIPTOR,
    GDT_DATA16_DESCRIPTOR,
    GDT_CODE64_DESCRIPTOR,
    0x0000890000000068,  // The TSS, whose base each copy sets.
    0,
};

BOOLEAN* mRebased = nullptr;
UINT8 mSmmSaveStateMode = 64;
UINT32 mSmmCr0 = 0;
UINT32 mSmmCr4 = 0;
bool mXdSupported = true;

extern "C" {
volatile BOOLEAN* gSmmRebasedFlag = nullptr;
volatile UINT64 gSmmReturnAddress = 0;
}

namespace {

// The default save-state map, at SMBASE 0x30000.
constexpr UINT64 kDefaultEntry = kDefaultSmbase + kSmiEntryOffset;
constexpr UINT64 kDefaultMap = kDefaultSmbase + kSaveStateOffset;
constexpr UINT64 kRevision = 0x3FEFC;
constexpr UINT64 kSmbase32 = 0x3FEF8;
constexpr UINT64 kSmbase64 = 0x3FF00;
constexpr UINT64 kEip32 = 0x3FFF0;
constexpr UINT64 kAutoHaltWord = 0x3FF02;
constexpr UINT64 kRip64 = 0x3FF78;
constexpr UINT64 kEferActiveByte64 = 0x3FED1;
constexpr UINT64 kAutoHaltByte64 = 0x3FEC9;
constexpr UINT64 kRipAlternate = 0x3FFD8;
constexpr UINT64 kEferActiveByteAlternate = 0x3FFE1;
constexpr UINT8 kLongModeActive = 1U << 2;  // EFER.LMA, in the byte above its lowest.

constexpr UINTN kBackupEntrySize = 32;
constexpr UINTN kBackupMapSize = 0x400;

constinit bool mIsBsp = false;

template <typename T>
volatile T& Field(UINT64 Address) {
  return *AtPhysical<volatile T>(Address);
}

UINTN FindOwnSlot() {
  const UINT32 ApicId = ReadApicId();
  ASSERT(mNumberOfCpus <= mMaxNumberOfCpus);
  for (UINTN Slot = 0; Slot < mNumberOfCpus; ++Slot) {
    if (static_cast<UINT32>(gSmmCpuPrivate.ProcessorInfo[Slot].ProcessorId) == ApicId) return Slot;
  }
  ASSERT_UNREACHABLE();
  return 0;
}

void CheckFeatures() {
  if (!mXdSupported) return;
  const UINT32 MaxExtended = Cpuid(0x80000000).Eax;
  if (MaxExtended <= 0x80000000 || (Cpuid(0x80000001).Edx & Bit(20)) == 0) {
    mXdSupported = false;
    PatchInstructionImmediate(gPatchXdSupported, 0, 1);
  }
  if (CpuVendorIsAmd()) PatchInstructionImmediate(gPatchMsrIa32MiscEnableSupported, 0, 1);
}

UINT64 Stub(bool LongMode) { return ToAddress(LongMode ? gcSmmRebasedStub64 : gcSmmRebasedStub32); }

// Makes the processor return through the completion stub; gives the address it was going to.
UINT64 HookReturn() {
  UINT64 Old = 0;
  if (static_cast<UINT16>(Field<UINT32>(kRevision)) == 0) {
    Old = Field<UINT32>(kEip32);
    Field<UINT32>(kEip32) = static_cast<UINT32>(Stub(true));
    Field<UINT16>(kAutoHaltWord) &= ~1;
  } else {
    Old = Field<UINT64>(kRip64);
    Field<UINT64>(kRip64) = Stub((Field<UINT8>(kEferActiveByte64) & kLongModeActive) != 0);
    Field<UINT8>(kAutoHaltByte64) &= ~1;
  }
  if (Old != 0) return Old;
  if (mSmmSaveStateMode == 32) {
    Old = Field<UINT32>(kEip32);
    Field<UINT32>(kEip32) = static_cast<UINT32>(Stub(true));
  } else {
    Old = Field<UINT64>(kRipAlternate);
    Field<UINT64>(kRipAlternate) =
        Stub((Field<UINT8>(kEferActiveByteAlternate) & kLongModeActive) != 0);
  }
  Field<UINT16>(kAutoHaltWord) &= ~1;
  return Old;
}

void SendSmiAndWait(UINT32 ApicId, UINTN Slot) {
  SendSmiIpi(ApicId);
  while (!*static_cast<volatile BOOLEAN*>(&mRebased[Slot])) CpuPause();
}

}  // namespace

extern "C" void EFIAPI RelocationSmiHandler() {
  LoadIdtRegister(gcSmiIdtr);
  const UINTN Slot = FindOwnSlot();
  const UINT32 Smbase = static_cast<UINT32>(mCpuHotPlugData.SmBase[Slot]);
  if (static_cast<UINT16>(Field<UINT32>(kRevision)) == 0) {
    Field<UINT32>(kSmbase32) = Smbase;
  } else {
    Field<UINT32>(kSmbase64) = Smbase;
  }
  if (!mSmmS3Flag) CheckFeatures();
  if (mIsBsp && mSmmMpSyncData != nullptr) ResetMpSyncData();

  gSmmRebasedFlag = &mRebased[Slot];
  PatchInstructionImmediate(gPatchRebasedFlag32, ToAddress(&mRebased[Slot]), 4);
  gSmmReturnAddress = HookReturn();
  PatchInstructionImmediate(gPatchReturnCell32, ToAddress(&gSmmReturnAddress), 4);
}

void RelocateAllSmbases() {
  ASSERT_TEXT(gcSmmInitSize <= kBackupEntrySize, "sizeof (BakBuf) >= gcSmmInitSize");
  mSmmCr0 = static_cast<UINT32>(ReadCr0());
  PatchInstructionImmediate(gPatchSmmCr0, mSmmCr0, 4);
  PatchInstructionImmediate(gPatchSmmCr3, ReadCr3(), 4);
  mSmmCr4 = static_cast<UINT32>(ReadCr4());
  PatchInstructionImmediate(gPatchSmmCr4, mSmmCr4 & ~CR4_CET, 4);
  gcSmmJmpGdtr = {sizeof gcSmiGdt - 1, ToAddress(gcSmiGdt)};
  PatchInstructionImmediate(gPatchSmmStartupJump, ToAddress(gcSmmStartupLongMode), 4);
  gSmmInitStartupAddress = ToAddress(gcSmmStartup);

  UINT8 EntryBackup[kBackupEntrySize];
  UINT8 MapBackup[kBackupMapSize];
  CopyMem(EntryBackup, AtPhysical(kDefaultEntry), sizeof EntryBackup);
  CopyMem(MapBackup, AtPhysical(kDefaultMap), sizeof MapBackup);
  CopyMem(AtPhysical(kDefaultEntry), gcSmmInitTemplate, gcSmmInitSize);

  const UINT32 BspApicId = ReadApicId();
  mIsBsp = false;
  UINTN BspIndex = UINTN(-1);
  for (UINTN Slot = 0; Slot < mNumberOfCpus; ++Slot) {
    mRebased[Slot] = false;
    const auto ApicId = static_cast<UINT32>(gSmmCpuPrivate.ProcessorInfo[Slot].ProcessorId);
    if (ApicId == BspApicId) {
      BspIndex = Slot;
      continue;
    }
    SendSmiAndWait(ApicId, Slot);
  }
  ASSERT(BspIndex != UINTN(-1));
  mIsBsp = true;
  SendSmiAndWait(BspApicId, BspIndex);

  CopyMem(AtPhysical(kDefaultMap), MapBackup, sizeof MapBackup);
  CopyMem(AtPhysical(kDefaultEntry), EntryBackup, sizeof EntryBackup);
}
