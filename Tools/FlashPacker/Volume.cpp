// Lays out firmware volumes, their files and their sections.
#include "Volume.h"

#include <numeric>

#include <IndustryStandard/PeImage.h>
#include <Pi/Dependency.h>
#include <Pi/FirmwareVolume.h>

namespace {

constexpr EFI_GUID kPadFileName = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"_guid;

UINT32 AppendSection(Bytes& Sections, EFI_SECTION_TYPE Type, const Bytes& Data) {
  EFI_COMMON_SECTION_HEADER Header{.Type = Type};
  EncodeSize24(Header.Size, sizeof(Header) + Data.size());
  Append(Sections, Header, kSectionAlignment);
  return Append(Sections, Data);
}

void AppendFile(Bytes& Volume, const EFI_GUID& Name, EFI_FV_FILETYPE Type, const Bytes& Data) {
  EFI_FFS_FILE_HEADER Header{.Name = Name, .Type = Type};
  EncodeSize24(Header.Size, sizeof(Header) + Data.size());
  const Bytes Summed = ToBytes(Header);
  Header.IntegrityCheck = {static_cast<UINT8>(-std::accumulate(Summed.begin(), Summed.end(), 0)),
                           FFS_FIXED_CHECKSUM};
  Header.State =
      kErased ^ (EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
  Append(Volume, Header);
  Append(Volume, Data);
  Pad(Volume, kFfsFileAlignment, kErased);
}

// Adds a pad file, so that the byte at Offset of the next file starts a page.
void AlignNextFile(Bytes& Volume, UINTN Offset) {
  if (IsAligned(Volume.size() + Offset, EFI_PAGE_SIZE)) return;
  const UINTN Earliest = Volume.size() + sizeof(EFI_FFS_FILE_HEADER) + Offset;
  AppendFile(Volume, kPadFileName, EFI_FV_FILETYPE_FFS_PAD,
             Bytes(AlignUp(Earliest, EFI_PAGE_SIZE) - Earliest, kErased));
}

Bytes DependencyExpression(const std::vector<EFI_GUID>& Dependencies) {
  Bytes Code;
  for (const EFI_GUID& Guid : Dependencies) {
    Append(Code, EFI_DEP_PUSH);
    Append(Code, Guid);
    if (&Guid != &Dependencies.front()) Append(Code, EFI_DEP_AND);
  }
  if (Dependencies.empty()) Append(Code, EFI_DEP_TRUE);
  Append(Code, EFI_DEP_END);
  return Code;
}

void AppendDependencies(Bytes& Sections, const ImageFile& File) {
  const Bytes Expression = DependencyExpression(File.Dependencies);
  if (File.Type == EFI_FV_FILETYPE_PEIM) AppendSection(Sections, EFI_SECTION_PEI_DEPEX, Expression);
  if (File.Type == EFI_FV_FILETYPE_DRIVER)
    AppendSection(Sections, EFI_SECTION_DXE_DEPEX, Expression);
  if (File.Type == EFI_FV_FILETYPE_MM) AppendSection(Sections, EFI_SECTION_MM_DEPEX, Expression);
}

// For an image of ElfToPe's: linked at 0, with file offsets that equal addresses.
Bytes Rebased(Bytes Image, UINT64 Base) {
  const UINT32 NtOffset = Load<EFI_IMAGE_DOS_HEADER>(Image, 0).e_lfanew;
  auto Nt = Load<EFI_IMAGE_NT_HEADERS64>(Image, NtOffset);
  Nt.OptionalHeader.ImageBase = Base;
  Store(Image, NtOffset, Nt);

  const auto [First, Size] = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  for (UINTN Offset = First; Offset < First + Size;) {
    const auto Block = Load<EFI_IMAGE_BASE_RELOCATION>(Image, Offset);
    const UINTN End = Offset + Block.SizeOfBlock;
    for (Offset += sizeof(Block); Offset < End; Offset += sizeof(UINT16)) {
      const auto Entry = Load<UINT16>(Image, Offset);
      if (Entry >> kRelocationTypeShift != EFI_IMAGE_REL_BASED_DIR64) continue;
      const UINTN Pointer = Block.VirtualAddress + (Entry & kRelocationOffsetMask);
      Store(Image, Pointer, Load<UINT64>(Image, Pointer) + Base);
    }
  }
  return Image;
}

// An empty raw section could pad too, but a module finds its data as its first raw section.
void AppendName(Bytes& Sections, const std::string& Name, bool AlignWhatFollows) {
  Bytes Text = ToBytes(std::u16string{Name.begin(), Name.end()});
  Pad(Sections, kSectionAlignment);
  if (AlignWhatFollows) {
    const UINTN Headers = Sections.size() + 2 * sizeof(EFI_COMMON_SECTION_HEADER);
    Text.resize(AlignUp(Headers + Text.size(), kFfsFileAlignment) - Headers);
  }
  AppendSection(Sections, EFI_SECTION_USER_INTERFACE, Text);
}

void AppendImageFile(Bytes& Volume, const ImageFile& File, UINT64 VolumeBase) {
  Bytes Sections;
  AppendDependencies(Sections, File);
  AppendName(Sections, File.Name, File.IsPei());
  const UINT32 ImageOffset = AppendSection(Sections, EFI_SECTION_PE32, File.Image);
  for (const Bytes& Raw : File.RawSections) AppendSection(Sections, EFI_SECTION_RAW, Raw);

  // PEI images run where they lie, and nothing relocates the foundation before it does.
  const UINTN OffsetInFile = sizeof(EFI_FFS_FILE_HEADER) + ImageOffset;
  if (File.IsPei()) AlignNextFile(Volume, OffsetInFile);
  if (File.Type == EFI_FV_FILETYPE_PEI_CORE) {
    Store(Sections, ImageOffset, Rebased(File.Image, VolumeBase + Volume.size() + OffsetInFile));
  }
  AppendFile(Volume, File.Guid, File.Type, Sections);
}

void AppendAprioriFile(Bytes& Volume, const std::vector<ImageFile>& Files, const EFI_GUID& Name) {
  Bytes Names;
  for (const ImageFile& File : Files) {
    if (File.IsApriori) Append(Names, File.Guid);
  }
  if (Names.empty()) return;
  Bytes Sections;
  AppendSection(Sections, EFI_SECTION_RAW, Names);
  AppendFile(Volume, Name, EFI_FV_FILETYPE_FREEFORM, Sections);
}

}  // namespace

Bytes VolumeHeader(const EFI_GUID& FileSystem, UINT64 Size) {
  const EFI_FV_BLOCK_MAP_ENTRY BlockMap[] = {
      {static_cast<UINT32>(Size / kFlashBlockSize), kFlashBlockSize}, {}};
  Bytes Header = ToBytes(EFI_FIRMWARE_VOLUME_HEADER{
      .FileSystemGuid = FileSystem,
      .FvLength = Size,
      .Signature = EFI_FVH_SIGNATURE,
      .Attributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_WRITE_ENABLED_CAP |
                    EFI_FVB2_WRITE_STATUS | EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY |
                    EFI_FVB2_ALIGNMENT_16,
      .HeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(BlockMap),
      .Revision = EFI_FVH_REVISION});
  Append(Header, BlockMap);

  UINT16 Checksum = 0;
  for (UINTN Offset = 0; Offset < Header.size(); Offset += sizeof(UINT16)) {
    Checksum -= Load<UINT16>(Header, Offset);
  }
  Store(Header, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), Checksum);
  return Header;
}

// No volume reaches 16 MiB, so 24-bit sizes do for whatever fits into one.
static_assert(kDxeVolume.Size < kMaxSize24);

Bytes BuildVolume(const std::vector<ImageFile>& Files, const EFI_GUID& AprioriName,
                  MemoryRegion Place) {
  Bytes Volume = VolumeHeader(kFirmwareFileSystem2Guid, Place.Size);
  AppendAprioriFile(Volume, Files, AprioriName);
  for (const ImageFile& File : Files) AppendImageFile(Volume, File, Place.Base);
  return Volume;
}
