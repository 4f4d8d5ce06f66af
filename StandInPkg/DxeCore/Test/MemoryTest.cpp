// The memory map from the HOBs, pages, pool, and the map of the address space.
#include <algorithm>
#include <ranges>
#include <set>

#include "CoreFixture.h"

namespace {

using Descriptors = std::vector<EFI_MEMORY_DESCRIPTOR>;

struct Expected {
  UINT64 Offset;  // From the arena.
  UINT64 Size;
  EFI_MEMORY_TYPE Type;
};

class MemoryTest : public CoreTest {
 protected:
  void SetUp() override { Start(); }

  // The map's entries within the arena, as offsets from it.
  std::vector<Expected> ArenaMap() {
    std::vector<Expected> Entries;
    for (const auto& Entry : MemoryMap()) {
      if (Entry.PhysicalStart < Arena() || Entry.PhysicalStart >= Arena() + kArenaSize) continue;
      Entries.push_back({Entry.PhysicalStart - Arena(), PagesToSize(Entry.NumberOfPages),
                         static_cast<EFI_MEMORY_TYPE>(Entry.Type)});
    }
    return Entries;
  }

  static EFI_MEMORY_TYPE TypeAt(UINT64 Address) {
    for (const auto& Entry : MemoryMap()) {
      if (Address - Entry.PhysicalStart < PagesToSize(Entry.NumberOfPages)) {
        return static_cast<EFI_MEMORY_TYPE>(Entry.Type);
      }
    }
    return EfiMaxMemoryType;
  }
};

bool operator==(const Expected& A, const Expected& B) {
  return A.Offset == B.Offset && A.Size == B.Size && A.Type == B.Type;
}

void PrintTo(const Expected& Entry, std::ostream* Out) {
  *Out << std::hex << "{0x" << Entry.Offset << ", 0x" << Entry.Size << ", " << std::dec
       << Entry.Type << "}";
}

// The HOB list stays, type 7 allocations are free, and the unused and pool HOBs say nothing. The
// core's own pages, its stack and its pool, lie at the top.
TEST_F(MemoryTest, TheMapFollowsTheHobs) {
  const auto Map = ArenaMap();
  ASSERT_GE(Map.size(), 4u);
  EXPECT_EQ(Map[0], (Expected{0, kHobSpace, EfiBootServicesData}));
  EXPECT_EQ(Map[1], (Expected{kHobSpace, kPeiPagesOffset - kHobSpace, EfiConventionalMemory}));
  EXPECT_EQ(Map[2], (Expected{kPeiPagesOffset, 1_MiB, EfiBootServicesData}));
  EXPECT_EQ(Map[3].Offset, kPeiPagesOffset + 1_MiB);
  EXPECT_EQ(Map[3].Type, EfiConventionalMemory);
  EXPECT_GT(Map[3].Size, 2_MiB);
  for (const auto& Entry : MemoryMap()) {
    EXPECT_NE(Entry.Attribute & EFI_MEMORY_WB, 0u);
    const bool IsRuntime = Entry.Type == EfiRuntimeServicesData;
    EXPECT_EQ((Entry.Attribute & EFI_MEMORY_RUNTIME) != 0, IsRuntime);
  }
}

TEST_F(MemoryTest, GetMemoryMapSaysWhatItNeedsAndChangesItsKey) {
  UINTN Size = sizeof(EFI_MEMORY_DESCRIPTOR);
  EFI_MEMORY_DESCRIPTOR One{};
  UINTN Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(gBS->GetMemoryMap(&Size, &One, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(DescriptorSize, DxeCore::MemoryMap::kDescriptorSize);
  EXPECT_EQ(Size, MemoryMap().size() * DescriptorSize);
  EXPECT_EQ(gBS->GetMemoryMap(nullptr, &One, &Key, &DescriptorSize, &Version),
            EFI_INVALID_PARAMETER);

  UINTN Before = 0, After = 0;
  MemoryMap(&Before);
  EFI_PHYSICAL_ADDRESS Page = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Page), EFI_SUCCESS);
  MemoryMap(&After);
  EXPECT_NE(Before, After);
}

TEST_F(MemoryTest, PagesComeFromTheTopOfFreeMemoryAndGoBack) {
  const auto Original = ArenaMap();
  const auto TopFree =
      std::ranges::find(std::views::reverse(Original), EfiConventionalMemory, &Expected::Type);
  ASSERT_NE(TopFree, std::views::reverse(Original).end());
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiACPIMemoryNVS, 3, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address, Arena() + TopFree->Offset + TopFree->Size - 3 * EFI_PAGE_SIZE);
  EXPECT_EQ(TypeAt(Address), EfiACPIMemoryNVS);

  EFI_PHYSICAL_ADDRESS Limit = Arena() + 8_MiB - 1;
  ASSERT_EQ(gBS->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 2, &Limit), EFI_SUCCESS);
  EXPECT_EQ(Limit, Arena() + 8_MiB - 2 * EFI_PAGE_SIZE);

  EFI_PHYSICAL_ADDRESS Fixed = Arena() + 4_MiB;
  ASSERT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderCode, 1, &Fixed), EFI_SUCCESS);
  EXPECT_EQ(Fixed, Arena() + 4_MiB);
  EXPECT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderCode, 1, &Fixed), EFI_NOT_FOUND);

  EXPECT_EQ(gBS->FreePages(Address, 3), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePages(Limit, 2), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePages(Fixed, 1), EFI_SUCCESS);
  EXPECT_EQ(ArenaMap(), Original);
}

TEST_F(MemoryTest, PageRequestsThatCannotBeMetAreRefused) {
  EFI_PHYSICAL_ADDRESS Address = Arena();
  EXPECT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Address), EFI_NOT_FOUND);
  Address = Arena() + kPeiPagesOffset;
  EXPECT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Address), EFI_NOT_FOUND);
  Address = Arena() + 4_MiB + 1;
  EXPECT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 0, &Address),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &Address),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, SizeToPages(kArenaSize), &Address),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, SIZE_MAX, &Address),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, nullptr), EFI_INVALID_PARAMETER);
  Address = 0x80000000;
  EXPECT_EQ(
      gBS->AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(0x80000001), 1, &Address),
      EFI_SUCCESS);

  // PEI's pages, free pages, and more than an allocation are not for FreePages.
  EXPECT_EQ(gBS->FreePages(Arena() + kPeiPagesOffset, 1), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->FreePages(Arena() + 4_MiB, 1), EFI_NOT_FOUND);
  EFI_PHYSICAL_ADDRESS Two = Arena() + 8_MiB;
  ASSERT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderData, 2, &Two), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePages(Two, 3), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->FreePages(Two + 1, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->FreePages(Two, SIZE_MAX / EFI_PAGE_SIZE + 2), EFI_NOT_FOUND);  // Wraps around.
}

TEST_F(MemoryTest, PoolBlocksAreDistinctAlignedAndOfTheirType) {
  std::set<UINT64> Seen;
  std::vector<std::pair<UINT8*, UINTN>> Blocks;
  for (const UINTN Size : {0, 1, 15, 16, 100, 4000, 4080, 4081, 20000}) {
    for (int Copy = 0; Copy < 20; ++Copy) {
      void* Buffer = nullptr;
      ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS) << Size;
      EXPECT_TRUE(IsAligned(ToAddress(Buffer), 16));
      EXPECT_TRUE(Seen.insert(ToAddress(Buffer)).second);
      Blocks.emplace_back(static_cast<UINT8*>(Buffer), Size);
      SetMem(Buffer, Size, static_cast<UINT8>(Blocks.size()));
    }
  }
  for (UINTN Index = 0; Index < Blocks.size(); ++Index) {
    const auto& [Buffer, Size] = Blocks[Index];
    const auto Fill = static_cast<UINT8>(Index + 1);
    EXPECT_TRUE(std::all_of(Buffer, Buffer + Size, [&](UINT8 Byte) { return Byte == Fill; }));
  }

  void* Reserved = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiReservedMemoryType, 64, &Reserved), EFI_SUCCESS);
  EXPECT_EQ(TypeAt(ToAddress(Reserved)), EfiReservedMemoryType);
  void* Large = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiRuntimeServicesData, 3 * EFI_PAGE_SIZE, &Large), EFI_SUCCESS);
  EXPECT_EQ(TypeAt(ToAddress(Large)), EfiRuntimeServicesData);
  EXPECT_EQ(gBS->AllocatePool(EfiConventionalMemory, 8, &Large), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MemoryTest, FreePoolTakesOnlyLiveBlocks) {
  void* Small = nullptr;
  void* Large = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 24, &Small), EFI_SUCCESS);
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 10000, &Large), EFI_SUCCESS);
  const UINT64 LargePage = AlignDown(ToAddress(Large), EFI_PAGE_SIZE);

  EXPECT_EQ(gBS->FreePool(static_cast<UINT8*>(Small) + 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->FreePool(ToPointer(Arena() + 4_MiB)), EFI_INVALID_PARAMETER);  // Free memory.
  UINT64 OnTheStack[4] = {};
  EXPECT_EQ(gBS->FreePool(&OnTheStack[2]), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->FreePool(nullptr), EFI_INVALID_PARAMETER);

  EXPECT_EQ(gBS->FreePool(Small), EFI_SUCCESS);
  EXPECT_EQ(gBS->FreePool(Small), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->FreePool(Large), EFI_SUCCESS);
  EXPECT_EQ(TypeAt(LargePage), EfiConventionalMemory);
  EXPECT_EQ(gBS->FreePool(Large), EFI_INVALID_PARAMETER);

  // A freed block is used again.
  void* Again = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 24, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Small);
}

// The address space: the HOBs' ranges and, in the gaps, nothing, from 0 to the CPU HOB's width.
TEST_F(MemoryTest, TheSpaceMapCoversTheAddressSpace) {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Map = nullptr;
  ASSERT_EQ(gDS->GetMemorySpaceMap(&Count, &Map), EFI_SUCCESS);
  UINT64 Next = 0;
  for (const auto& Range : std::span{Map, Count}) {
    EXPECT_EQ(Range.BaseAddress, Next);
    Next = Range.BaseAddress + Range.Length;
  }
  EXPECT_EQ(Next, Bit(kAddressBits));
  gBS->FreePool(Map);

  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor{};
  ASSERT_EQ(gDS->GetMemorySpaceDescriptor(kMmioBase + 5, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(Descriptor.Length, 1_MiB);
  ASSERT_EQ(gDS->GetMemorySpaceDescriptor(Arena() + 5, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_EQ(gDS->GetMemorySpaceDescriptor(Bit(kAddressBits), &Descriptor), EFI_NOT_FOUND);
}

// A device added where nothing was, and listed for the runtime services: the operating system
// finds it in the memory map as runtime MMIO, and the space map shows it as added and set.
TEST_F(MemoryTest, RuntimeMmioIsAddedToTheSpaceAndListedInTheMemoryMap) {
  constexpr UINT64 kFlash = 0xFFE00000, kSize = 0x20000;
  constexpr UINT64 kRuntimeUc = EFI_MEMORY_UC | EFI_MEMORY_RUNTIME;
  ASSERT_EQ(gDS->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kFlash, kSize, kRuntimeUc),
            EFI_SUCCESS);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor{};
  ASSERT_EQ(gDS->GetMemorySpaceDescriptor(kFlash + kSize - 1, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.BaseAddress, kFlash);
  EXPECT_EQ(Descriptor.Length, kSize);
  EXPECT_EQ(Descriptor.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  ASSERT_EQ(gDS->GetMemorySpaceDescriptor(kFlash + kSize, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.GcdMemoryType, EfiGcdMemoryTypeNonExistent);
  EXPECT_EQ(Descriptor.BaseAddress, kFlash + kSize);
  EXPECT_EQ(std::ranges::count(MemoryMap(), EfiMemoryMappedIO, &EFI_MEMORY_DESCRIPTOR::Type), 0);

  // Only the first half is wanted at runtime.
  ASSERT_EQ(gDS->SetMemorySpaceAttributes(kFlash, kSize / 2, kRuntimeUc), EFI_SUCCESS);
  ASSERT_EQ(gDS->GetMemorySpaceDescriptor(kFlash, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.Length, kSize / 2);
  EXPECT_EQ(Descriptor.Attributes, kRuntimeUc);
  const auto Map = MemoryMap();
  const auto Device = std::ranges::find(Map, EfiMemoryMappedIO, &EFI_MEMORY_DESCRIPTOR::Type);
  ASSERT_NE(Device, Map.end());
  EXPECT_EQ(Device->PhysicalStart, kFlash);
  EXPECT_EQ(PagesToSize(Device->NumberOfPages), kSize / 2);
  EXPECT_EQ(Device->Attribute, kRuntimeUc);

  // Nothing can allocate it.
  EFI_PHYSICAL_ADDRESS Page = kFlash;
  EXPECT_EQ(gBS->AllocatePages(AllocateAddress, EfiRuntimeServicesData, 1, &Page), EFI_NOT_FOUND);
}

TEST_F(MemoryTest, SpaceChangesThatCannotBeMadeAreRefused) {
  constexpr UINT64 kFlash = 0xFFE00000;
  const struct {
    EFI_GCD_MEMORY_TYPE Type;
    UINT64 Base, Length;
    EFI_STATUS Expected;
  } kAdds[] = {
      {EfiGcdMemoryTypeMemoryMappedIo, kFlash, 0, EFI_INVALID_PARAMETER},
      {EfiGcdMemoryTypeMemoryMappedIo, kFlash + 1, EFI_PAGE_SIZE, EFI_INVALID_PARAMETER},
      {EfiGcdMemoryTypeMemoryMappedIo, ~UINT64{0xFFF}, 2 * EFI_PAGE_SIZE, EFI_INVALID_PARAMETER},
      {EfiGcdMemoryTypeSystemMemory, kFlash, EFI_PAGE_SIZE, EFI_UNSUPPORTED},
      // Already described, wholly or in part.
      {EfiGcdMemoryTypeMemoryMappedIo, kMmioBase, EFI_PAGE_SIZE, EFI_ACCESS_DENIED},
      {EfiGcdMemoryTypeReserved, kMmioBase - EFI_PAGE_SIZE, 2 * EFI_PAGE_SIZE, EFI_ACCESS_DENIED},
  };
  for (const auto& Add : kAdds) {
    EXPECT_EQ(gDS->AddMemorySpace(Add.Type, Add.Base, Add.Length, EFI_MEMORY_UC), Add.Expected)
        << std::hex << Add.Base;
  }

  ASSERT_EQ(gDS->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, kFlash, EFI_PAGE_SIZE,
                                EFI_MEMORY_UC | EFI_MEMORY_RUNTIME),
            EFI_SUCCESS);
  // Not within the capabilities, across two descriptors, or where nothing is.
  EXPECT_EQ(gDS->SetMemorySpaceAttributes(kFlash, EFI_PAGE_SIZE, EFI_MEMORY_WB), EFI_UNSUPPORTED);
  EXPECT_EQ(gDS->SetMemorySpaceAttributes(kFlash, 2 * EFI_PAGE_SIZE, EFI_MEMORY_UC),
            EFI_UNSUPPORTED);
  EXPECT_EQ(gDS->SetMemorySpaceAttributes(kFlash + EFI_PAGE_SIZE, EFI_PAGE_SIZE, 0),
            EFI_UNSUPPORTED);
  ASSERT_EQ(
      gDS->SetMemorySpaceAttributes(kFlash, EFI_PAGE_SIZE, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME),
      EFI_SUCCESS);
  EXPECT_EQ(gDS->SetMemorySpaceAttributes(kFlash, EFI_PAGE_SIZE, EFI_MEMORY_UC), EFI_ACCESS_DENIED);
}

}  // namespace
