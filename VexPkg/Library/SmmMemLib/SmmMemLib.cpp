// The MM buffer check. The ranges it compares with are copied into SMRAM when the image starts and
// at the end of DXE, and only read afterwards.
#include <algorithm>

#include <Guid/MemoryAttributesTable.h>
#include <Library/AllocationLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/SmmMemLib.h>
#include <Library/UefiLib.h>
#include <Pi/DxeServices.h>
#include <Pi/Hob.h>
#include <Protocol/MmEndOfDxe.h>
#include <Protocol/MmReadyToLock.h>
#include <Protocol/SmmAccess2.h>

namespace {

constexpr UINT8 kDefaultAddressBits = 36;
constexpr UINT8 kLargestAddressBits = 52;
constexpr UINT8 kUsedAddressBits = 48;
constexpr UINT32 kAddressSizeLeaf = 0x80000008;
// GCD keeps memory that is present and initialised but not yet tested as reserved memory.
constexpr EFI_GCD_MEMORY_TYPE kUntestedGcdType = EfiGcdMemoryTypeReserved;
constexpr UINT64 kTestedCapabilities = 0x7ULL << 56;
constexpr UINT64 kUntestedCapabilities = 0x3ULL << 56;

template <typename T>
struct SavedArray {
  T* Entries = nullptr;
  UINTN Count = 0;
};

SavedArray<EFI_SMRAM_DESCRIPTOR> mSmramRanges;
UINT64 mMaximumSupportAddress = 0;
bool mReadyToLock = false;
// Descriptors of the memory map, DescriptorSize apart.
UINT8* mMemoryMap = nullptr;
UINTN mMemoryMapCount = 0;
UINTN mDescriptorSize = 0;
SavedArray<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> mUntestedMemory;
EFI_MEMORY_ATTRIBUTES_TABLE* mAttributesTable = nullptr;
void* mEndOfDxeRegistration = nullptr;
void* mReadyToLockRegistration = nullptr;

bool Overlaps(UINT64 Buffer, UINT64 Length, UINT64 Start, UINT64 Size) {
  return Buffer - Start < Size || (Start >= Buffer && Start - Buffer < Length);
}

UINT8 PhysicalAddressBits() {
  if (const auto* Cpu = static_cast<const EFI_HOB_CPU*>(FindFirstHobOfType(EFI_HOB_TYPE_CPU))) {
    return Cpu->SizeOfMemorySpace;
  }
  if (Cpuid(0x80000000).Eax >= kAddressSizeLeaf) {
    return static_cast<UINT8>(Cpuid(kAddressSizeLeaf).Eax & 0xFF);
  }
  return kDefaultAddressBits;
}

bool IsCommunicationMemory(UINT32 Type) {
  return Type == EfiReservedMemoryType || Type == EfiRuntimeServicesCode ||
         Type == EfiRuntimeServicesData || Type == EfiACPIMemoryNVS;
}

const EFI_MEMORY_DESCRIPTOR& MapEntry(const UINT8* Map, UINTN Index, UINTN DescriptorSize) {
  return *reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(Map + Index * DescriptorSize);
}

void SaveCommunicationMemory() {
  UINTN Size = 0;
  UINTN Key = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = gBS->GetMemoryMap(&Size, nullptr, &Key, &mDescriptorSize, &Version);
  ASSERT(Status == EFI_BUFFER_TOO_SMALL);
  UINT8* Map = nullptr;
  do {
    ASSERT_SUCCEEDS(gBS->AllocatePool(EfiBootServicesData, Size, reinterpret_cast<void**>(&Map)));
    ASSERT_TEXT(Map != nullptr, "MemoryMap != ((void *) 0)");
    Status = gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key,
                               &mDescriptorSize, &Version);
    if (EFI_ERROR(Status)) {
      gBS->FreePool(Map);
      Map = nullptr;
    }
  } while (Status == EFI_BUFFER_TOO_SMALL);
  if (Map == nullptr) return;

  const UINTN Count = Size / mDescriptorSize;
  mMemoryMap = static_cast<UINT8*>(AllocPool(Count * mDescriptorSize));
  ASSERT_TEXT(mMemoryMap != nullptr, "mMemoryMap != ((void *) 0)");
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (!IsCommunicationMemory(MapEntry(Map, Index, mDescriptorSize).Type)) continue;
    CopyMem(mMemoryMap + mMemoryMapCount++ * mDescriptorSize, Map + Index * mDescriptorSize,
            mDescriptorSize);
  }
  gBS->FreePool(Map);
}

void SaveUntestedMemory() {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Map = nullptr;
  if (gDS == nullptr || EFI_ERROR(gDS->GetMemorySpaceMap(&Count, &Map))) return;
  const auto IsUntested = [](const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Entry) {
    return Entry.GcdMemoryType == kUntestedGcdType &&
           (Entry.Capabilities & kTestedCapabilities) == kUntestedCapabilities;
  };
  const auto Untested = static_cast<UINTN>(std::count_if(Map, Map + Count, IsUntested));
  mUntestedMemory.Entries =
      static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR*>(AllocZeroPool(Untested * sizeof *Map));
  ASSERT_TEXT(mUntestedMemory.Entries != nullptr, "mSmmMemLibGcdMemSpace != ((void *) 0)");
  std::copy_if(Map, Map + Count, mUntestedMemory.Entries, IsUntested);
  mUntestedMemory.Count = Untested;
  gBS->FreePool(Map);
}

void SaveAttributesTable() {
  void* Table = nullptr;
  if (EFI_ERROR(LookupConfigurationTable(EFI_MEMORY_ATTRIBUTES_TABLE::kGuid, &Table))) return;
  const auto* Header = static_cast<const EFI_MEMORY_ATTRIBUTES_TABLE*>(Table);
  const UINTN Size = sizeof *Header + UINTN{Header->NumberOfEntries} * Header->DescriptorSize;
  mAttributesTable = static_cast<EFI_MEMORY_ATTRIBUTES_TABLE*>(AllocCopyPool(Size, Header));
  ASSERT_TEXT(mAttributesTable != nullptr, "mSmmMemLibMemoryAttributesTable != ((void *) 0)");
}

EFI_STATUS EFIAPI OnEndOfDxe(const EFI_GUID*, void*, EFI_HANDLE) {
  SaveCommunicationMemory();
  SaveUntestedMemory();
  SaveAttributesTable();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnReadyToLock(const EFI_GUID*, void*, EFI_HANDLE) {
  mReadyToLock = true;
  return EFI_SUCCESS;
}

EFI_STATUS ReadSmramRanges() {
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  ASSERT_SUCCEEDS(LocateProtocol(Access));
  UINTN Size = 0;
  const EFI_STATUS Status = Access->GetCapabilities(Access, &Size, nullptr);
  ASSERT(Status == EFI_BUFFER_TOO_SMALL);
  mSmramRanges.Entries = static_cast<EFI_SMRAM_DESCRIPTOR*>(AllocPool(Size));
  ASSERT_TEXT(mSmramRanges.Entries != nullptr, "mSmmMemLibInternalSmramRanges != ((void *) 0)");
  ASSERT_SUCCEEDS(Access->GetCapabilities(Access, &Size, mSmramRanges.Entries));
  mSmramRanges.Count = Size / sizeof(EFI_SMRAM_DESCRIPTOR);

  UINT8 Bits = PhysicalAddressBits();
  ASSERT_TEXT(Bits <= kLargestAddressBits, "PhysicalAddressBits <= 52");
  Bits = std::min(Bits, kUsedAddressBits);
  mMaximumSupportAddress = (1ULL << Bits) - 1;
  WriteDebugMessage(DEBUG_INFO, "mSmmMemLibInternalMaximumSupportAddress = 0x%lx\n",
                    mMaximumSupportAddress);

  ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&kMmEndOfDxeProtocolGuid, OnEndOfDxe,
                                                  &mEndOfDxeRegistration));
  ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&kMmReadyToLockProtocolGuid, OnReadyToLock,
                                                  &mReadyToLockRegistration));
  return EFI_SUCCESS;
}

void ForgetSmramRanges() {
  if (mSmramRanges.Entries != nullptr) ReleasePool(mSmramRanges.Entries);
  mSmramRanges = {};
  gMmst->MmRegisterProtocolNotify(&kMmEndOfDxeProtocolGuid, nullptr, &mEndOfDxeRegistration);
  gMmst->MmRegisterProtocolNotify(&kMmReadyToLockProtocolGuid, nullptr, &mReadyToLockRegistration);
}

LIBRARY_CONSTRUCTOR(MmMemory, ReadSmramRanges, ForgetSmramRanges);

bool IsInCommunicationMemory(UINT64 Buffer, UINT64 Length) {
  for (UINTN Index = 0; Index < mMemoryMapCount; ++Index) {
    const auto& Entry = MapEntry(mMemoryMap, Index, mDescriptorSize);
    const UINT64 Size = Entry.NumberOfPages * EFI_PAGE_SIZE;
    if (Buffer - Entry.PhysicalStart < Size && Length <= Size - (Buffer - Entry.PhysicalStart))
      return true;
  }
  return false;
}

bool IsInReadOnlyRuntimeMemory(UINT64 Buffer, UINT64 Length) {
  if (mAttributesTable == nullptr) return false;
  const auto* Entries = reinterpret_cast<const UINT8*>(mAttributesTable + 1);
  for (UINTN Index = 0; Index < mAttributesTable->NumberOfEntries; ++Index) {
    const auto& Entry = MapEntry(Entries, Index, mAttributesTable->DescriptorSize);
    const bool IsRuntime =
        Entry.Type == EfiRuntimeServicesCode || Entry.Type == EfiRuntimeServicesData;
    if (IsRuntime && (Entry.Attribute & EFI_MEMORY_RO) != 0 &&
        Overlaps(Buffer, Length, Entry.PhysicalStart, Entry.NumberOfPages * EFI_PAGE_SIZE)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool SmmIsBufferOutsideSmmValid(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length) {
  if (Length > mMaximumSupportAddress || Buffer > mMaximumSupportAddress ||
      (Length != 0 && Buffer > mMaximumSupportAddress - (Length - 1))) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmIsBufferOutsideSmmValid: Overflow: Buffer (0x%lx) - Length (0x%lx), "
                      "MaximumSupportAddress (0x%lx)\n",
                      Buffer, Length, mMaximumSupportAddress);
    return false;
  }
  for (UINTN Index = 0; Index < mSmramRanges.Count; ++Index) {
    const auto& Range = mSmramRanges.Entries[Index];
    if (Overlaps(Buffer, Length, Range.CpuStart, Range.PhysicalSize)) {
      WriteDebugMessage(DEBUG_ERROR,
                        "SmmIsBufferOutsideSmmValid: Overlap: Buffer (0x%lx) - Length (0x%lx), ",
                        Buffer, Length);
      WriteDebugMessage(DEBUG_ERROR, "CpuStart (0x%lx) - PhysicalSize (0x%lx)\n", Range.CpuStart,
                        Range.PhysicalSize);
      return false;
    }
  }
  if (!mReadyToLock) return true;

  if (!IsInCommunicationMemory(Buffer, Length)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmIsBufferOutsideSmmValid: Not in ValidCommunicationRegion: Buffer "
                      "(0x%lx) - Length (0x%lx)\n",
                      Buffer, Length);
    return false;
  }
  for (UINTN Index = 0; Index < mUntestedMemory.Count; ++Index) {
    const auto& Range = mUntestedMemory.Entries[Index];
    if (Overlaps(Buffer, Length, Range.BaseAddress, Range.Length)) {
      WriteDebugMessage(DEBUG_ERROR,
                        "SmmIsBufferOutsideSmmValid: In Untested Memory Region: Buffer (0x%lx) - "
                        "Length (0x%lx)\n",
                        Buffer, Length);
      return false;
    }
  }
  if (IsInReadOnlyRuntimeMemory(Buffer, Length)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmIsBufferOutsideSmmValid: In RuntimeCode Region: Buffer (0x%lx) - Length "
                      "(0x%lx)\n",
                      Buffer, Length);
    return false;
  }
  return true;
}
