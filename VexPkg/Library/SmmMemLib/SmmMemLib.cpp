// Which buffers named by a caller outside MM an MM driver may touch. The memory map is taken at the
// end of DXE, and applies from MM ready-to-lock on.
#include <algorithm>
#include <span>

#include <Base/Address.h>
#include <Guid/MemoryAttributesTable.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/SmmMemLib.h>
#include <Library/UefiLib.h>
#include <Pi/DxeServices.h>
#include <Protocol/MmEndOfDxe.h>
#include <Protocol/MmReadyToLock.h>
#include <Protocol/SmmAccess2.h>
#include <Support/ByteReader.h>

namespace {

constexpr UINT8 kMaxPhysicalAddressBits = 52;
constexpr UINT8 kUsedPhysicalAddressBits = 48;

// Untested memory: GCD type 1, present and initialised but not tested.
constexpr UINT32 kUntestedGcdType = 1;
constexpr UINT64 kTestStateMask = 7ULL << 56;
constexpr UINT64 kPresentAndInitialized = 3ULL << 56;

EFI_SMRAM_DESCRIPTOR* mSmmMemLibInternalSmramRanges = nullptr;
UINTN mSmmMemLibInternalSmramCount = 0;
UINT64 mSmmMemLibInternalMaximumSupportAddress = 0;
bool mSmmMemLibSmmReadyToLock = false;

// Saved at the end of DXE.
EFI_MEMORY_DESCRIPTOR* mMemoryMap = nullptr;
UINTN mMemoryMapEntryCount = 0;
UINTN mDescriptorSize = 0;
EFI_GCD_MEMORY_SPACE_DESCRIPTOR* mSmmMemLibGcdMemSpace = nullptr;
UINTN mSmmMemLibGcdMemNumberOfDesc = 0;
EFI_MEMORY_ATTRIBUTES_TABLE* mSmmMemLibMemoryAttributesTable = nullptr;

void* mEndOfDxeRegistration = nullptr;
void* mReadyToLockRegistration = nullptr;

bool Overlaps(UINT64 Buffer, UINT64 Length, UINT64 Start, UINT64 Size) {
  return Buffer - Start < Size || Start - Buffer < Length;
}

// The descriptors that the firmware reports, DescriptorSize bytes apart.
template <typename Visit>
bool AnyDescriptor(const void* First, UINTN Count, UINTN DescriptorSize, Visit Matches) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Matches(*AtOffset<EFI_MEMORY_DESCRIPTOR>(First, Index * DescriptorSize))) return true;
  }
  return false;
}

UINT64 EndOf(const EFI_MEMORY_DESCRIPTOR& Descriptor) {
  return Descriptor.PhysicalStart + PagesToSize(Descriptor.NumberOfPages);
}

bool IsCommunicationType(UINT32 Type) {
  return Type == EfiReservedMemoryType || Type == EfiRuntimeServicesCode ||
         Type == EfiRuntimeServicesData || Type == EfiACPIMemoryNVS;
}

UINT8 PhysicalAddressBits() {
  UINT8 Bits = 0;
  if (const auto* Cpu = static_cast<const EFI_HOB_CPU*>(FindFirstHobOfType(EFI_HOB_TYPE_CPU))) {
    Bits = Cpu->SizeOfMemorySpace;
  } else {
    Bits = ReadPhysicalAddressBits();
  }
  ASSERT_TEXT(Bits <= kMaxPhysicalAddressBits, "PhysicalAddressBits <= 52");
  return std::min(Bits, kUsedPhysicalAddressBits);
}

// The boot services' memory map as it is now, in their pool.
struct BootMemoryMap {
  void* Buffer = nullptr;
  UINTN Size = 0;
  UINTN DescriptorSize = 0;
};

EFI_STATUS ReadBootMemoryMap(BootMemoryMap& Map) {
  UINTN Key = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = gBS->GetMemoryMap(&Map.Size, nullptr, &Key, &Map.DescriptorSize, &Version);
  ASSERT(Status == EFI_BUFFER_TOO_SMALL);
  do {
    Map.Buffer = nullptr;
    gBS->AllocatePool(EfiBootServicesData, Map.Size, &Map.Buffer);
    ASSERT_TEXT(Map.Buffer != nullptr, "MemoryMap != ((void *) 0)");
    if (Map.Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    Status = gBS->GetMemoryMap(&Map.Size, static_cast<EFI_MEMORY_DESCRIPTOR*>(Map.Buffer), &Key,
                               &Map.DescriptorSize, &Version);
    if (EFI_ERROR(Status)) gBS->FreePool(Map.Buffer);
  } while (Status == EFI_BUFFER_TOO_SMALL);
  // Descriptors may grow, but one smaller than ours would be read past its end.
  if (!EFI_ERROR(Status) && Map.DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    gBS->FreePool(Map.Buffer);
    return EFI_UNSUPPORTED;
  }
  return Status;
}

// The ranges in which communication buffers may lie.
void SaveCommunicationRanges() {
  BootMemoryMap Map;
  if (const EFI_STATUS Status = ReadBootMemoryMap(Map); EFI_ERROR(Status)) {
    // Every buffer is refused after the lock then; say why.
    WriteDebugMessage(DEBUG_ERROR, "SmmMemLib: the memory map cannot be read: %r\n", Status);
    return;
  }
  const UINTN Count = Map.Size / Map.DescriptorSize;
  UINTN Kept = 0;
  AnyDescriptor(Map.Buffer, Count, Map.DescriptorSize, [&](const EFI_MEMORY_DESCRIPTOR& Entry) {
    Kept += IsCommunicationType(Entry.Type) ? 1 : 0;
    return false;
  });
  mMemoryMap = static_cast<EFI_MEMORY_DESCRIPTOR*>(AllocPool(Kept * Map.DescriptorSize));
  ASSERT_NOT_NULL(mMemoryMap);
  if (mMemoryMap != nullptr) {
    UINTN Index = 0;
    AnyDescriptor(Map.Buffer, Count, Map.DescriptorSize, [&](const EFI_MEMORY_DESCRIPTOR& Entry) {
      if (IsCommunicationType(Entry.Type)) {
        CopyMem(AtOffset(mMemoryMap, Index++ * Map.DescriptorSize), &Entry, Map.DescriptorSize);
      }
      return false;
    });
    mMemoryMapEntryCount = Kept;
    mDescriptorSize = Map.DescriptorSize;
  }
  gBS->FreePool(Map.Buffer);
}

bool IsUntested(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Descriptor) {
  return Descriptor.GcdMemoryType == kUntestedGcdType &&
         (Descriptor.Capabilities & kTestStateMask) == kPresentAndInitialized;
}

// Without the DXE services' map, no memory counts as untested.
void SaveUntestedRanges() {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Map = nullptr;
  if (gDS == nullptr || EFI_ERROR(gDS->GetMemorySpaceMap(&Count, &Map))) return;
  const std::span Descriptors{Map, Count};
  const auto Untested = static_cast<UINTN>(std::ranges::count_if(Descriptors, IsUntested));
  mSmmMemLibGcdMemSpace = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR*>(
      AllocZeroPool(Untested * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR)));
  ASSERT_NOT_NULL(mSmmMemLibGcdMemSpace);
  if (mSmmMemLibGcdMemSpace != nullptr) {
    std::ranges::copy_if(Descriptors, mSmmMemLibGcdMemSpace, IsUntested);
    mSmmMemLibGcdMemNumberOfDesc = Untested;
  }
  gBS->FreePool(Map);
}

void SaveMemoryAttributesTable() {
  void* Table = nullptr;
  if (EFI_ERROR(LookupConfigurationTable(EFI_MEMORY_ATTRIBUTES_TABLE::kGuid, &Table))) return;
  const auto& Header = *static_cast<const EFI_MEMORY_ATTRIBUTES_TABLE*>(Table);
  if (Header.DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return;
  const UINTN Size = sizeof Header + UINTN{Header.NumberOfEntries} * Header.DescriptorSize;
  mSmmMemLibMemoryAttributesTable =
      static_cast<EFI_MEMORY_ATTRIBUTES_TABLE*>(AllocCopyPool(Size, Table));
  ASSERT_NOT_NULL(mSmmMemLibMemoryAttributesTable);
}

EFI_STATUS EFIAPI SmmMemLibOnEndOfDxe(const EFI_GUID*, void*, EFI_HANDLE) {
  SaveCommunicationRanges();
  SaveUntestedRanges();
  SaveMemoryAttributesTable();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmmMemLibOnReadyToLock(const EFI_GUID*, void*, EFI_HANDLE) {
  mSmmMemLibSmmReadyToLock = true;
  return EFI_SUCCESS;
}

EFI_STATUS ReadSmramRanges() {
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  EFI_STATUS Status = LocateProtocol(Access);
  ASSERT_EFI_ERROR(Status);
  RETURN_IF_ERROR(Status);
  UINTN Size = 0;
  Status = Access->GetCapabilities(Access, &Size, nullptr);
  ASSERT_TEXT(Status == EFI_BUFFER_TOO_SMALL,
              "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (5)))");
  mSmmMemLibInternalSmramRanges = static_cast<EFI_SMRAM_DESCRIPTOR*>(AllocPool(Size));
  ASSERT_NOT_NULL(mSmmMemLibInternalSmramRanges);
  if (mSmmMemLibInternalSmramRanges == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = Access->GetCapabilities(Access, &Size, mSmmMemLibInternalSmramRanges);
  ASSERT_EFI_ERROR(Status);
  mSmmMemLibInternalSmramCount = Size / sizeof(EFI_SMRAM_DESCRIPTOR);
  return Status;
}

EFI_STATUS SmmMemLibConstructor() {
  RETURN_IF_ERROR(ReadSmramRanges());
  mSmmMemLibInternalMaximumSupportAddress = Bit(PhysicalAddressBits()) - 1;
  WriteDebugMessage(DEBUG_INFO, "mSmmMemLibInternalMaximumSupportAddress = 0x%lx\n",
                    mSmmMemLibInternalMaximumSupportAddress);
  EFI_STATUS Status = gMmst->MmRegisterProtocolNotify(&kMmEndOfDxeProtocolGuid, SmmMemLibOnEndOfDxe,
                                                      &mEndOfDxeRegistration);
  ASSERT_EFI_ERROR(Status);
  Status = gMmst->MmRegisterProtocolNotify(&kMmReadyToLockProtocolGuid, SmmMemLibOnReadyToLock,
                                           &mReadyToLockRegistration);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

// Only when the driver's initialisation fails.
void SmmMemLibDestructor() {
  ReleasePool(mSmmMemLibInternalSmramRanges);
  mSmmMemLibInternalSmramRanges = nullptr;
  mSmmMemLibInternalSmramCount = 0;
  gMmst->MmRegisterProtocolNotify(&kMmEndOfDxeProtocolGuid, nullptr, &mEndOfDxeRegistration);
  gMmst->MmRegisterProtocolNotify(&kMmReadyToLockProtocolGuid, nullptr, &mReadyToLockRegistration);
}
LIBRARY_CONSTRUCTOR(MmMemory, SmmMemLibConstructor, SmmMemLibDestructor);

bool Refuse(const CHAR8* Reason, UINT64 Buffer, UINT64 Length) {
  WriteDebugMessage(DEBUG_ERROR,
                    "SmmIsBufferOutsideSmmValid: %a: Buffer (0x%lx) - Length (0x%lx)\n", Reason,
                    Buffer, Length);
  return false;
}

bool IsInCommunicationRange(UINT64 Buffer, UINT64 Length) {
  return AnyDescriptor(
      mMemoryMap, mMemoryMapEntryCount, mDescriptorSize, [&](const EFI_MEMORY_DESCRIPTOR& Entry) {
        return Buffer >= Entry.PhysicalStart &&
               FitsWithin(Buffer - Entry.PhysicalStart, Length, EndOf(Entry) - Entry.PhysicalStart);
      });
}

bool IsInReadOnlyRuntimeMemory(UINT64 Buffer, UINT64 Length) {
  const EFI_MEMORY_ATTRIBUTES_TABLE* const Table = mSmmMemLibMemoryAttributesTable;
  if (Table == nullptr) return false;
  return AnyDescriptor(
      Table + 1, Table->NumberOfEntries, Table->DescriptorSize,
      [&](const EFI_MEMORY_DESCRIPTOR& Entry) {
        const bool IsRuntime =
            Entry.Type == EfiRuntimeServicesCode || Entry.Type == EfiRuntimeServicesData;
        return IsRuntime && (Entry.Attribute & EFI_MEMORY_RO) != 0 &&
               Overlaps(Buffer, Length, Entry.PhysicalStart, PagesToSize(Entry.NumberOfPages));
      });
}

}  // namespace

bool SmmIsBufferOutsideSmmValid(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length) {
  const UINT64 Maximum = mSmmMemLibInternalMaximumSupportAddress;
  if (Length > Maximum || Buffer > Maximum || (Length != 0 && Buffer > Maximum - (Length - 1))) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmIsBufferOutsideSmmValid: Overflow: Buffer (0x%lx) - Length (0x%lx), "
                      "MaximumSupportAddress (0x%lx)\n",
                      Buffer, Length, Maximum);
    return false;
  }
  for (const EFI_SMRAM_DESCRIPTOR& Range :
       std::span{mSmmMemLibInternalSmramRanges, mSmmMemLibInternalSmramCount}) {
    if (Overlaps(Buffer, Length, Range.CpuStart, Range.PhysicalSize)) {
      WriteDebugMessage(DEBUG_ERROR,
                        "SmmIsBufferOutsideSmmValid: Overlap: Buffer (0x%lx) - Length (0x%lx), ",
                        Buffer, Length);
      WriteDebugMessage(DEBUG_ERROR, "CpuStart (0x%lx) - PhysicalSize (0x%lx)\n", Range.CpuStart,
                        Range.PhysicalSize);
      return false;
    }
  }
  if (!mSmmMemLibSmmReadyToLock) return true;

  if (!IsInCommunicationRange(Buffer, Length)) {
    return Refuse("Not in ValidCommunicationRegion", Buffer, Length);
  }
  for (const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Untested :
       std::span{mSmmMemLibGcdMemSpace, mSmmMemLibGcdMemNumberOfDesc}) {
    if (Overlaps(Buffer, Length, Untested.BaseAddress, Untested.Length)) {
      return Refuse("In Untested Memory Region", Buffer, Length);
    }
  }
  if (IsInReadOnlyRuntimeMemory(Buffer, Length)) {
    return Refuse("In RuntimeCode Region", Buffer, Length);
  }
  return true;
}
