// Finds the loaded image around an address, and the name in its debug record.
#include <algorithm>

#include <Base/Address.h>
#include <IndustryStandard/PeImage.h>
#include <Library/DebugLib.h>
#include <Library/ImageLookupLib.h>
#include <Library/MemoryLib.h>

namespace {

constexpr UINTN kImageAlignment = 4;
constexpr UINT16 kMachineThumb = 0x01C2;
constexpr UINT16 kTeMachines[] = {EFI_IMAGE_MACHINE_IA32,    EFI_IMAGE_MACHINE_IA64,
                                  EFI_IMAGE_MACHINE_EBC,     EFI_IMAGE_MACHINE_X64,
                                  EFI_IMAGE_MACHINE_AARCH64, kMachineThumb};

template <typename T>
T ValueAt(UINT64 Address) {
  return ReadUnaligned<T>(ToPointer(Address));
}

UINT64 HeaderOf(UINT64 Base) {
  if (ValueAt<UINT16>(Base) != EFI_IMAGE_DOS_SIGNATURE) return Base;
  return Base + ValueAt<UINT16>(Base + offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
}

bool IsBaseOfImageAround(UINT64 Base, UINT64 Address) {
  if (ValueAt<UINT16>(Base) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    const auto Machine = ValueAt<UINT16>(Base + offsetof(EFI_TE_IMAGE_HEADER, Machine));
    return std::ranges::count(kTeMachines, Machine) != 0;
  }
  const UINT64 Header = HeaderOf(Base);
  return Header > Base && Header < Address && ValueAt<UINT32>(Header) == EFI_IMAGE_NT_SIGNATURE;
}

EFI_IMAGE_DATA_DIRECTORY DebugDirectoryIn(const auto& Optional) {
  if (Optional.NumberOfRvaAndSizes <= EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) return {};
  return Optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
}

EFI_IMAGE_DATA_DIRECTORY DebugDirectoryOfPe(UINT64 Header) {
  const auto Pe = ValueAt<EFI_IMAGE_NT_HEADERS32>(Header);
  const UINT16 Machine = Pe.FileHeader.Machine;
  const UINT16 Magic = Pe.OptionalHeader.Magic;
  if (Machine == EFI_IMAGE_MACHINE_IA32) return DebugDirectoryIn(Pe.OptionalHeader);
  if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return DebugDirectoryIn(ValueAt<EFI_IMAGE_NT_HEADERS64>(Header).OptionalHeader);
  }
  const bool Is64Bit = Machine == EFI_IMAGE_MACHINE_X64 || Machine == EFI_IMAGE_MACHINE_IA64;
  if (Is64Bit || Magic != EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) return {};
  return DebugDirectoryIn(Pe.OptionalHeader);
}

// Origin is the address of RVA 0.
const CHAR8* FindPath(UINT64 Origin, EFI_IMAGE_DATA_DIRECTORY Directory) {
  using DebugEntry = EFI_IMAGE_DEBUG_DIRECTORY_ENTRY;
  if (Directory.VirtualAddress == 0) return nullptr;
  for (UINT64 Offset = 0; Offset < Directory.Size; Offset += sizeof(DebugEntry)) {
    const auto Entry = ValueAt<DebugEntry>(Origin + Directory.VirtualAddress + Offset);
    if (Entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW || Entry.SizeOfData == 0) continue;
    const UINTN PathOffset = CodeViewPathOffset(ValueAt<UINT32>(Origin + Entry.RVA));
    if (PathOffset != 0) return ToPointer<const CHAR8>(Origin + Entry.RVA + PathOffset);
  }
  return nullptr;
}

}  // namespace

UINTN FindImageBaseByAddress(UINTN Address) {
  if (!IsDebugCodeEnabled()) return 0;
  UINTN Base = AlignDown(Address, kImageAlignment);
  while (Base != 0 && !IsBaseOfImageAround(Base, Address)) Base -= kImageAlignment;
  return Base;
}

const CHAR8* GetImagePdbPath(const void* ImageBase) {
  const UINT64 Base = ToAddress(ImageBase);
  const UINT64 Header = HeaderOf(Base);
  if (ValueAt<UINT16>(Header) == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    const auto Te = ValueAt<EFI_TE_IMAGE_HEADER>(Header);
    return FindPath(Base + sizeof Te - Te.StrippedSize,
                    Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG]);
  }
  if (ValueAt<UINT32>(Header) != EFI_IMAGE_NT_SIGNATURE) return nullptr;
  return FindPath(Base, DebugDirectoryOfPe(Header));
}
