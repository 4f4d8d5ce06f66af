// The benchmark's probe, started as the disk's boot loader. It prints one "bench:" line for each
// figure on the console and then powers the machine off through QEMU's debug-exit device:
// - the memory that the firmware keeps from the operating system, SMRAM left out;
// - GetVariable among 200 variables against SetVariable of 32 new bytes, and whether the reads
//   raised an MMI;
// - the SetVariable that reclaims a store that holds about 8 KiB of live data and, where the flash
//   takes writes from outside MM, what programming every byte of the areas that a reclaim rewrites
//   takes.
// Times are time-stamp-counter ticks; only their ratios mean anything.
#include <algorithm>

#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/IoLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>
#include <Platform/Chipset.h>
#include <Platform/MemoryMap.h>
#include <Protocol/SmmAccess2.h>
#include <Support/PoolVector.h>
#include <Uefi/SystemTable.h>

namespace {

constexpr UINT16 kDebugExitPort = 0xF4;
constexpr EFI_GUID kBenchVendorGuid = "3F6C1B52-96E4-4D0B-A8C1-2E7B5D90C4A3"_guid;

constexpr UINTN kStoredVariables = 200;
constexpr UINTN kReads = 2000;
constexpr UINTN kNewVariables = 20;
constexpr UINTN kNewDataSize = 32;

constexpr UINT64 kLiveTarget = 8 * 1024;
constexpr UINTN kChurnSize = 2048;
constexpr UINTN kMostChurns = 200;

// What a reclaim rewrites: the store, the working block with its journal, and the spare area.
constexpr UINT64 kReclaimedBytes =
    kFlashVariableStore.Size + kFlashWorkingBlock.Size + kFlashSpareArea.Size;

constexpr UINT8 kProgramByte = 0x10;
constexpr UINT8 kBlockEraseSetup = 0x20;
constexpr UINT8 kBlockEraseConfirm = 0xD0;
constexpr UINT8 kReadArray = 0xFF;

// The APM status port is a scratch byte that every software MMI overwrites.
constexpr UINT8 kNoMmiMarker = 0xA5;

struct Name {
  CHAR16 Text[16];
};

Name MakeName(const CHAR8* Prefix, UINTN Index) {
  Name Result{};
  UnicodeFormatFromAscii(Result.Text, "%a%03d", Prefix, Index);
  return Result;
}

bool IsKeptFromTheOs(UINT32 Type) {
  switch (Type) {
    case EfiReservedMemoryType:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiUnusableMemory:
    case EfiACPIMemoryNVS:
    case EfiPalCode:
      return true;
    default:
      return false;
  }
}

UINT64 Overlap(UINT64 Start, UINT64 Size, UINT64 OtherStart, UINT64 OtherSize) {
  const UINT64 Begin = std::max(Start, OtherStart);
  const UINT64 End = std::min(Start + Size, OtherStart + OtherSize);
  return End > Begin ? End - Begin : 0;
}

void ReportKeptMemory() {
  EFI_SMRAM_DESCRIPTOR Smram[8]{};
  UINTN SmramSize = 0;
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  if (!EFI_ERROR(LocateProtocol(Access))) {
    SmramSize = sizeof Smram;
    if (EFI_ERROR(Access->GetCapabilities(Access, &SmramSize, Smram))) SmramSize = 0;
  }
  const std::span<const EFI_SMRAM_DESCRIPTOR> Ranges{Smram, SmramSize / sizeof Smram[0]};

  UINTN MapSize = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  gBS->GetMemoryMap(&MapSize, nullptr, &Key, &DescriptorSize, &Version);
  PoolVector<UINT8> Map;
  MapSize += 4 * DescriptorSize;
  if (EFI_ERROR(Map.Resize(MapSize)) ||
      EFI_ERROR(gBS->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map.data()),
                                  &Key, &DescriptorSize, &Version))) {
    ConsolePrint(u"bench: no memory map\r\n");
    return;
  }
  UINT64 Kept = 0, InSmram = 0;
  for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
    const auto& Descriptor = *reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(Map.data() + Offset);
    // Reserved ranges that are not write-back, such as the PCI Express window, are no RAM.
    if (!IsKeptFromTheOs(Descriptor.Type) || (Descriptor.Attribute & EFI_MEMORY_WB) == 0) continue;
    const UINT64 Size = Descriptor.NumberOfPages * EFI_PAGE_SIZE;
    Kept += Size;
    for (const EFI_SMRAM_DESCRIPTOR& Range : Ranges) {
      InSmram += Overlap(Descriptor.PhysicalStart, Size, Range.PhysicalStart, Range.PhysicalSize);
    }
  }
  UINT64 SmramTotal = 0;
  for (const EFI_SMRAM_DESCRIPTOR& Range : Ranges) SmramTotal += Range.PhysicalSize;
  ConsolePrint(u"bench: kept %ld KiB, smram %ld KiB of which %ld KiB in the map\r\n",
               (Kept - InSmram) / 1024, SmramTotal / 1024, InSmram / 1024);
}

EFI_STATUS Write(const Name& Variable, const void* Data, UINTN Size) {
  return gRT->SetVariable(Variable.Text, &kBenchVendorGuid, kVariableNvBsRt, Size,
                          const_cast<void*>(Data));
}

void Delete(const Name& Variable) { Write(Variable, nullptr, 0); }

void ReportReadsAndWrites() {
  Name Stored[kStoredVariables];
  for (UINTN Index = 0; Index < kStoredVariables; ++Index) {
    Stored[Index] = MakeName("Get", Index);
    UINT8 Data[16];
    UINTN Size = sizeof Data;
    if (gRT->GetVariable(Stored[Index].Text, &kBenchVendorGuid, nullptr, &Size, Data) ==
        EFI_SUCCESS) {
      continue;
    }
    std::fill(std::begin(Data), std::end(Data), static_cast<UINT8>(Index));
    Write(Stored[Index], Data, sizeof Data);
  }

  WritePort8(kApmStatusPort, kNoMmiMarker);
  UINTN Failures = 0;
  const UINT64 ReadStart = ReadTsc();
  for (UINTN Read = 0; Read < kReads; ++Read) {
    UINT8 Data[16];
    UINTN Size = sizeof Data;
    Failures += gRT->GetVariable(Stored[Read * 7 % kStoredVariables].Text, &kBenchVendorGuid,
                                 nullptr, &Size, Data) != EFI_SUCCESS;
  }
  const UINT64 ReadTicks = (ReadTsc() - ReadStart) / kReads;
  const bool Mmi = ReadPort8(kApmStatusPort) != kNoMmiMarker;

  UINT64 WriteTicks = 0;
  for (UINTN Index = 0; Index < kNewVariables; ++Index) {
    const Name New = MakeName("New", Index);
    Delete(New);
    const UINT8 Data[kNewDataSize] = {static_cast<UINT8>(Index)};
    const UINT64 Start = ReadTsc();
    Failures += Write(New, Data, sizeof Data) != EFI_SUCCESS;
    WriteTicks += ReadTsc() - Start;
  }
  ConsolePrint(u"bench: get %ld set %ld mmi %d failures %d\r\n", ReadTicks,
               WriteTicks / kNewVariables, Mmi, Failures);
  for (const Name& Variable : Stored) Delete(Variable);
  for (UINTN Index = 0; Index < kNewVariables; ++Index) Delete(MakeName("New", Index));
}

struct StoreUse {
  UINT64 Maximum = 0;
  UINT64 Remaining = 0;
  UINT64 Used() const { return Maximum - Remaining; }
};

StoreUse QueryStore() {
  StoreUse Use;
  UINT64 Largest = 0;
  gRT->QueryVariableInfo(kVariableNvBsRt, &Use.Maximum, &Use.Remaining, &Largest);
  return Use;
}

// Where the records of the store end: a reclaim is the only write that moves it back.
UINT64 StoreEnd() {
  const auto* const Store = reinterpret_cast<const volatile UINT8*>(kFlashVariableStore.Base);
  UINT64 End = kFlashVariableStore.Size;
  while (End != 0 && Store[End - 1] == 0xFF) --End;
  return End;
}

// Rewrites one variable until a write is a reclaim. Returns the ticks of that write, or 0 when
// none came.
UINT64 ChurnUntilReclaim() {
  static UINT8 Data[kChurnSize];
  const Name Churn = MakeName("Churn", 0);
  for (UINTN Round = 0; Round < kMostChurns; ++Round) {
    Data[0] = static_cast<UINT8>(Round);
    const UINT64 Before = StoreEnd();
    const UINT64 Start = ReadTsc();
    if (EFI_ERROR(Write(Churn, Data, sizeof Data))) return 0;
    const UINT64 Ticks = ReadTsc() - Start;
    if (StoreEnd() < Before) return Ticks;
  }
  return 0;
}

// The ticks that programming every erased byte of the spare area takes, or 0 where the flash
// ignores writes from outside MM. The spare area holds nothing between writes; it is left erased.
UINT64 ProgramSpareArea() {
  const UINT64 Base = kFlashSpareArea.Base;
  const auto EraseSpare = [] {
    for (UINT64 Block = Base; Block < Base + kFlashSpareArea.Size; Block += kFlashBlockSize) {
      WriteMmio8(Block, kBlockEraseSetup);
      WriteMmio8(Block, kBlockEraseConfirm);
      WriteMmio8(Block, kReadArray);
    }
  };
  EraseSpare();
  WriteMmio8(Base, kProgramByte);
  WriteMmio8(Base, 0);
  WriteMmio8(Base, kReadArray);
  if (ReadMmio8(Base) != 0) return 0;
  EraseSpare();

  const UINT64 Start = ReadTsc();
  for (UINT64 Address = Base; Address < Base + kFlashSpareArea.Size; ++Address) {
    WriteMmio8(Address, kProgramByte);
    WriteMmio8(Address, 0);
  }
  WriteMmio8(Base, kReadArray);
  const UINT64 Ticks = ReadTsc() - Start;
  EraseSpare();
  return Ticks;
}

void ReportReclaim() {
  static UINT8 Live[kLiveTarget];
  const Name LiveName = MakeName("Live", 0);
  // A first reclaim sweeps the store, so that what it uses afterwards is live data alone.
  Delete(LiveName);
  ChurnUntilReclaim();
  const UINT64 Used = QueryStore().Used();
  const UINT64 Fill = Used < kLiveTarget ? std::min<UINT64>(kLiveTarget - Used, sizeof Live) : 0;
  if (Fill != 0) Write(LiveName, Live, Fill);
  const UINT64 ReclaimTicks = ChurnUntilReclaim();
  const UINT64 LiveBytes = QueryStore().Used();
  Delete(LiveName);
  Delete(MakeName("Churn", 0));

  const UINT64 SpareTicks = ProgramSpareArea();
  ConsolePrint(u"bench: reclaim %ld live %ld program %ld\r\n", ReclaimTicks, LiveBytes,
               SpareTicks * kReclaimedBytes / kFlashSpareArea.Size);
}

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ReportKeptMemory();
  ReportReadsAndWrites();
  ReportReclaim();
  ConsolePrint(u"bench: done\r\n");
  WritePort8(kDebugExitPort, 0);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_APPLICATION_ENTRY(Main)
