// The DXE fixture's pool and pages.
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "Services.h"

struct HostMemoryServices {
  static constexpr UINT8 kFillPattern = 0xAF;
  // Larger than the structure, as in the guest.
  static constexpr UINTN kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;

  static inline HostMemory* mMemory = nullptr;

  static bool ShouldFail() {
    std::optional<UINTN>& Remaining = mMemory->mUntilFailure;
    if (!Remaining || (*Remaining)-- != 0) return false;
    Remaining.reset();
    return mMemory->mHasFailed = true;
  }

  static EFI_STATUS EFIAPI AllocateRecord(EFI_MEMORY_TYPE, UINTN Size, void** Buffer) {
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (Size > mMemory->Largest || ShouldFail()) return EFI_OUT_OF_RESOURCES;
    *Buffer = std::memset(std::malloc(Size), kFillPattern, Size);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreeRecord(void* Buffer) {
    std::free(Buffer);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void** Buffer) {
    RETURN_IF_ERROR(AllocateRecord(Type, Size, Buffer));
    mMemory->mPool[ToAddress(*Buffer)] = {Type, Size};
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePool(void* Buffer) {
    return mMemory->mPool.erase(ToAddress(Buffer)) != 0 ? FreeRecord(Buffer)
                                                        : EFI_INVALID_PARAMETER;
  }

  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE How, EFI_MEMORY_TYPE Type, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS* Address) {
    if (Address == nullptr || How >= MaxAllocateType || Pages == 0) return EFI_INVALID_PARAMETER;
    if (Pages > SizeToPages(mMemory->Largest) || ShouldFail()) return EFI_OUT_OF_RESOURCES;
    const UINTN Size = PagesToSize(Pages);
    const bool IsFixed = How == AllocateAddress;
    void* const Block =
        mmap(IsFixed ? ToPointer(*Address) : nullptr, Size, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | (IsFixed ? MAP_FIXED_NOREPLACE : MAP_32BIT), -1, 0);
    if (Block == MAP_FAILED) return IsFixed ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
    if (How == AllocateMaxAddress && ToAddress(Block) + Size - 1 > *Address) {
      munmap(Block, Size);
      return EFI_OUT_OF_RESOURCES;
    }
    *Address = ToAddress(std::memset(Block, kFillPattern, Size));
    for (UINTN Page = 0; Page < Pages; ++Page) mMemory->mPages[*Address + PagesToSize(Page)] = Type;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS Address, UINTN Pages) {
    if (!IsAligned(Address, EFI_PAGE_SIZE) || Pages == 0) return EFI_INVALID_PARAMETER;
    for (UINTN Page = 0; Page < Pages; ++Page) {
      if (mMemory->mPages.erase(Address + PagesToSize(Page)) == 0) return EFI_NOT_FOUND;
    }
    munmap(ToPointer(Address), PagesToSize(Pages));
    return EFI_SUCCESS;
  }

  static std::vector<EFI_MEMORY_DESCRIPTOR> Describe() {
    std::vector<EFI_MEMORY_DESCRIPTOR> Map = mMemory->Map;
    const auto Add = [&](EFI_MEMORY_TYPE Type, UINT64 Address, UINTN Size) {
      if (Type == EfiBootServicesData) return;
      const UINT64 Start = AlignDown(Address, EFI_PAGE_SIZE);
      if (Map.empty() || Map.back().Type != Type ||
          Map.back().PhysicalStart + PagesToSize(Map.back().NumberOfPages) != Start) {
        Map.push_back({Type, Start, 0, 0, EFI_MEMORY_WB});
      }
      Map.back().NumberOfPages += SizeToPages(Address + Size - Start);
    };
    for (const auto& [Address, Block] : mMemory->mPool) Add(Block.Type, Address, Block.Size);
    for (const auto& [Address, Type] : mMemory->mPages) Add(Type, Address, EFI_PAGE_SIZE);
    return Map;
  }

  static EFI_STATUS EFIAPI GetMemoryMap(UINTN* Size, EFI_MEMORY_DESCRIPTOR* Map, UINTN* Key,
                                        UINTN* DescriptorSize, UINT32* Version) {
    const auto Descriptors = Describe();
    if (Key != nullptr) *Key = 0;
    if (DescriptorSize != nullptr) *DescriptorSize = kDescriptorSize;
    if (Version != nullptr) *Version = EFI_MEMORY_DESCRIPTOR_VERSION;
    const UINTN Needed = Descriptors.size() * kDescriptorSize;
    if (std::exchange(*Size, Needed) < Needed || Map == nullptr) return EFI_BUFFER_TOO_SMALL;
    for (const EFI_MEMORY_DESCRIPTOR& Descriptor : Descriptors) {
      *Map = Descriptor;
      Map = AtOffset<EFI_MEMORY_DESCRIPTOR>(Map, kDescriptorSize);
    }
    return EFI_SUCCESS;
  }
};

bool HostMemory::StopFailing() {
  mUntilFailure.reset();
  return std::exchange(mHasFailed, false);
}

std::optional<EFI_MEMORY_TYPE> HostMemory::TypeOf(const void* Buffer) const {
  if (const auto Pool = mPool.find(ToAddress(Buffer)); Pool != mPool.end())
    return Pool->second.Type;
  const auto Page = mPages.find(AlignDown(ToAddress(Buffer), EFI_PAGE_SIZE));
  return Page != mPages.end() ? std::optional{Page->second} : std::nullopt;
}

void ProvideHostMemory(HostMemory& Memory, BootServicesEnvironment& Environment) {
  HostMemoryServices::mMemory = &Memory;
  Environment.AllocateRecord = HostMemoryServices::AllocateRecord;
  Environment.FreeRecord = HostMemoryServices::FreeRecord;
  gBS->AllocatePool = HostMemoryServices::AllocatePool;
  gBS->FreePool = HostMemoryServices::FreePool;
  gBS->AllocatePages = HostMemoryServices::AllocatePages;
  gBS->FreePages = HostMemoryServices::FreePages;
  gBS->GetMemoryMap = HostMemoryServices::GetMemoryMap;
}
