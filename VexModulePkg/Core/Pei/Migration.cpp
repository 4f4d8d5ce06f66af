#include "Migration.h"

#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/SwitchStackLib.h>
#include <Ppi/TemporaryRam.h>

#include "Memory.h"
#include "PeiMain.h"
#include "PpiDatabase.h"

namespace {

constexpr UINT64 kMaxStackSize = 128_KiB;
constexpr UINTN kStackAlignment = 16;

UINT64 EndOf(const MovedRange& Range) { return Range.Base + Range.Size; }
UINT64 TopOfNewStack(const PEI_FOUNDATION_INSTANCE& Core) {
  return Core.Stack.NewBase + Core.Stack.Size;
}

void Copy(const MovedRange& Range, UINTN Size) {
  CopyMem(ToPointer(Range.NewBase), ToPointer(Range.Base), Size);
}

void LogTemporaryRamUse(const PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& Sec) {
  const std::span Stack{static_cast<const UINT32*>(Sec.StackBase), Sec.StackSize / sizeof(UINT32)};
  const auto LowestUsed =
      std::ranges::find_if(Stack, [](UINT32 Word) { return Word != kUnusedStackPattern; });
  const EFI_HOB_HANDOFF_INFO_TABLE& HandOff = *Core.HobList;

  WriteDebugMessage(DEBUG_INFO, "Temp Stack : BaseAddress=0x%p Length=0x%X\n", Sec.StackBase,
                    Sec.StackSize);
  WriteDebugMessage(DEBUG_INFO, "Temp Heap  : BaseAddress=0x%p Length=0x%X\n",
                    Sec.PeiTemporaryRamBase, Sec.PeiTemporaryRamSize);
  WriteDebugMessage(DEBUG_INFO, "Total temporary memory:    %d bytes.\n", Sec.TemporaryRamSize);
  WriteDebugMessage(DEBUG_INFO, "  temporary memory stack ever used:       %d bytes.\n",
                    (Stack.end() - LowestUsed) * sizeof(UINT32));
  WriteDebugMessage(DEBUG_INFO, "  temporary memory heap used for HobList: %d bytes.\n",
                    HandOff.EfiFreeMemoryBottom - ToAddress(&HandOff));
  WriteDebugMessage(DEBUG_INFO, "  temporary memory heap occupied by memory pages: %d bytes.\n",
                    HandOff.EfiMemoryTop - HandOff.EfiFreeMemoryTop);
  for (const auto& Hob : Hobs<EFI_HOB_MEMORY_ALLOCATION>{Core.HobList}) {
    const EFI_HOB_MEMORY_ALLOCATION_HEADER& Range = Hob.AllocDescriptor;
    WriteDebugMessage(DEBUG_INFO, "Memory Allocation 0x%08x 0x%0lx - 0x%0lx\n", Range.MemoryType,
                      Range.MemoryBaseAddress, Range.MemoryBaseAddress + Range.MemoryLength - 1);
  }
}

void PlaceHeap(PEI_FOUNDATION_INSTANCE& Core, UINT64 BaseOfNewHeap) {
  Core.Heap.NewBase = BaseOfNewHeap;
  WriteDebugMessage(DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", Core.Heap.Distance(),
                    Core.Stack.Distance());
}

// Brings the pages at the top of the heap to the top of permanent memory. When SEC has moved the
// heap already, they are taken from its copy.
void MovePageArea(PEI_FOUNDATION_INSTANCE& Core, bool HeapHasMoved) {
  const EFI_HOB_HANDOFF_INFO_TABLE& HandOff =
      HeapHasMoved ? *Core.Heap.Moved(Core.HobList) : *Core.HobList;
  const UINT64 Base = HandOff.EfiFreeMemoryTop;
  const UINT64 Size = HandOff.EfiMemoryTop - Base;
  if (Size == 0) return;

  ASSERT(Size <= Core.FreePhysicalMemoryTop);
  const UINT64 NewBase = AlignDown(Core.FreePhysicalMemoryTop - Size, EFI_PAGE_SIZE);
  ASSERT_TEXT(NewBase >= Core.PhysicalMemoryBegin,
              "NewMemPagesBase >= Private->PhysicalMemoryBegin");
  CopyMem(ToPointer(NewBase), ToPointer(HeapHasMoved ? Core.Heap.Moved(Base) : Base), Size);
  Core.MemoryPages = {Base, Size, NewBase};
  WriteDebugMessage(DEBUG_INFO, "Pages Offset = 0x%lX\n", Core.MemoryPages.Distance());
  Core.FreePhysicalMemoryTop = NewBase;
}

// The services pointer lies just below the IDT, and goes with it.
void MoveIdt(PEI_FOUNDATION_INSTANCE& Core) {
  constexpr UINTN kSlotSize = sizeof(void*);
  const DESCRIPTOR_REGISTER Idtr = StoreIdtRegister();
  const UINTN Size = kSlotSize + Idtr.Limit + 1;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_SUCCEEDS(
      PeiAllocatePages(Core.Services(), EfiBootServicesCode, SizeToPages(Size), &Pages));
  CopyMem(ToPointer(Pages), ToPointer(Idtr.Base - kSlotSize), Size);
  LoadIdtRegister({Idtr.Limit, Pages + kSlotSize});
}

// The parts of temporary RAM below, between and above the heap and the stack.
void CopyHoles(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& Sec) {
  const auto& [Lower, Upper] = std::ranges::minmax(Core.Heap, Core.Stack, {}, &MovedRange::Base);
  const UINT64 Start = ToAddress(Sec.TemporaryRamBase);
  const std::pair<UINT64, UINT64> Gaps[] = {{Start, Lower.Base},
                                            {EndOf(Lower), Upper.Base},
                                            {EndOf(Upper), Start + Sec.TemporaryRamSize}};
  UINT64 Target = TopOfNewStack(Core);
  for (UINTN Index = 0; Index < Core.HoleData.size(); ++Index) {
    const auto [Base, End] = Gaps[Index];
    if (Base >= End) continue;
    Core.HoleData[Index] = {Base, End - Base, Target};
    Copy(Core.HoleData[Index], End - Base);
    Target += End - Base;
  }
}

// The stack changes in the middle of this function, so it keeps nothing but values across the call.
[[gnu::noinline]] void MigrateThroughSec(PEI_FOUNDATION_INSTANCE& Core,
                                         const EFI_SEC_PEI_HAND_OFF& Sec,
                                         const EFI_TEMPORARY_RAM_SUPPORT_PPI& Support) {
  PlaceHeap(Core, TopOfNewStack(Core));
  PEI_FOUNDATION_INSTANCE* const MovedCore = Core.Stack.Moved(&Core);
  const EFI_SEC_PEI_HAND_OFF* const MovedSec = Core.Stack.Moved(&Sec);
  Support.TemporaryRamMigration(Core.Services(), ToAddress(Sec.TemporaryRamBase),
                                Core.Stack.NewBase, Sec.TemporaryRamSize);
  MovePageArea(*MovedCore, true);
  PeiFoundationMain(MovedSec, nullptr, MovedCore);
}

void EFIAPI EnterOnNewStack(void* SecCoreData, void* OldInstance) {
  PeiFoundationMain(static_cast<const EFI_SEC_PEI_HAND_OFF*>(SecCoreData), nullptr,
                    static_cast<PEI_FOUNDATION_INSTANCE*>(OldInstance));
}

// Writes only a pointer that changes, because the others may lie in read-only memory.
template <typename T>
void ConvertPointer(const PEI_FOUNDATION_INSTANCE& Core, T* const& Pointer) {
  // The pages lie inside the heap, so they come first.
  for (const MovedRange& Range : {Core.MemoryPages, Core.Heap, Core.Stack, Core.HoleData[0],
                                  Core.HoleData[1], Core.HoleData[2]}) {
    if (!Range.Contains(ToAddress(Pointer))) continue;
    const_cast<T*&>(Pointer) = Range.Moved(Pointer);
    return;
  }
}

void ConvertDescriptors(const PEI_FOUNDATION_INSTANCE& Core, auto& List, auto Payload) {
  List.Entries = Core.Heap.Moved(List.Entries);
  for (const auto& Descriptor : List) {
    ConvertPointer(Core, Descriptor);
    ConvertPointer(Core, Descriptor->Guid);
    ConvertPointer(Core, Descriptor->*Payload);
  }
}

void ConvertHobList(PEI_FOUNDATION_INSTANCE& Core) {
  Core.HobList = Core.Heap.Moved(Core.HobList);
  EFI_HOB_HANDOFF_INFO_TABLE& HandOff = *Core.HobList;
  HandOff.EfiEndOfHobList = Core.Heap.Moved(HandOff.EfiEndOfHobList);
  HandOff.EfiMemoryTop = Core.PhysicalMemoryBegin + Core.PhysicalMemoryLength;
  HandOff.EfiMemoryBottom = Core.PhysicalMemoryBegin;
  HandOff.EfiFreeMemoryTop = Core.FreePhysicalMemoryTop;
  HandOff.EfiFreeMemoryBottom = HandOff.EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  for (auto& Hob : Hobs<EFI_HOB_MEMORY_ALLOCATION>{Core.HobList}) {
    EFI_PHYSICAL_ADDRESS& Base = Hob.AllocDescriptor.MemoryBaseAddress;
    if (Core.MemoryPages.Contains(Base)) Base = Core.MemoryPages.Moved(Base);
  }
}

void ConvertVolumes(PEI_FOUNDATION_INSTANCE& Core) {
  const MovedRange& Heap = Core.Heap;
  Core.PendingFvInfos.Entries = Heap.Moved(Core.PendingFvInfos.Entries);
  Core.TempFileHandles.Entries = Heap.Moved(Core.TempFileHandles.Entries);
  Core.Fv.Entries = Heap.Moved(Core.Fv.Entries);
  for (PEI_FOUNDATION_FV_RECORD& Volume : Core.Fv) {
    Volume.PeimState = Heap.Moved(Volume.PeimState);
    Volume.FvFileHandles = Heap.Moved(Volume.FvFileHandles);
  }
}

}  // namespace

void PlanMigration(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData) {
  LogTemporaryRamUse(Core, SecCoreData);
  const UINTN OldStackSize = SecCoreData.StackSize;
  const UINT64 NewStackSize =
      std::min(AlignUp(Core.PhysicalMemoryLength / 2, EFI_PAGE_SIZE), kMaxStackSize);
  WriteDebugMessage(DEBUG_INFO, "Old Stack size %d, New stack size %d\n", OldStackSize,
                    NewStackSize);
  ASSERT_TEXT(NewStackSize >= OldStackSize, "NewStackSize >= SecCoreData->StackSize");

  Core.Stack = {ToAddress(SecCoreData.StackBase), OldStackSize,
                Core.PhysicalMemoryBegin + NewStackSize - OldStackSize};
  Core.Heap = {.Base = ToAddress(SecCoreData.PeiTemporaryRamBase),
               .Size = SecCoreData.PeiTemporaryRamSize};
  WriteDebugMessage(DEBUG_INFO, "Stack Hob: BaseAddress=0x%lX Length=0x%lX\n",
                    Core.PhysicalMemoryBegin, NewStackSize);
  BuildMemAllocHob(Core.PhysicalMemoryBegin, NewStackSize, EfiBootServicesData,
                   kHobMemoryAllocStackGuid);
}

void CopyTemporaryRam(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData) {
  MovePageArea(Core, false);
  MoveIdt(Core);

  const UINTN HoleSize = SecCoreData.TemporaryRamSize - (Core.Heap.Size + Core.Stack.Size);
  PlaceHeap(Core, AlignUp(TopOfNewStack(Core) + HoleSize, kHobAlignment));
  const UINTN UsedHeap = Core.HobList->EfiFreeMemoryBottom - Core.HobList->EfiMemoryBottom;
  ASSERT_TEXT(Core.Heap.NewBase + UsedHeap <= Core.FreePhysicalMemoryTop,
              "BaseOfNewHeap + HeapTemporaryRamSize <= Private->FreePhysicalMemoryTop");
  Copy(Core.Heap, UsedHeap);
  Copy(Core.Stack, Core.Stack.Size);
  if (HoleSize != 0) CopyHoles(Core, SecCoreData);
}

void MigrateIfRequested(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData) {
  if (!Core.SwitchStackRequested) return;
  PlanMigration(Core, SecCoreData);
  if (const auto* const Support = FindPpi<EFI_TEMPORARY_RAM_SUPPORT_PPI>(Core)) {
    MigrateThroughSec(Core, SecCoreData, *Support);
  } else {
    CopyTemporaryRam(Core, SecCoreData);
    // The copied frames hold SEC's descriptors and PPIs, so new frames must start below them.
    const UINT64 BelowLiveFrames = Core.Stack.Moved(ToAddress(__builtin_frame_address(0)));
    SwitchStack(EnterOnNewStack, const_cast<EFI_SEC_PEI_HAND_OFF*>(&SecCoreData), &Core,
                ToPointer(AlignDown(BelowLiveFrames, kStackAlignment)));
  }
  ASSERT_UNREACHABLE();
}

void AdoptPermanentMemory(PEI_FOUNDATION_INSTANCE& Core) {
  Core.Publish();
  ConvertHobList(Core);
  ConvertVolumes(Core);
  ConvertDescriptors(Core, Core.InstalledPpis, &EFI_PEI_PPI_DESCRIPTOR::Ppi);
  ConvertDescriptors(Core, Core.CallbackNotifies, &EFI_PEI_NOTIFY_DESCRIPTOR::Notify);
  ConvertDescriptors(Core, Core.DispatchNotifies, &EFI_PEI_NOTIFY_DESCRIPTOR::Notify);
  Core.PeiMemoryInstalled = true;
  Core.DispatcherReentered = true;
}
