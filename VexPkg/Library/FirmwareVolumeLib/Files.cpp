// A volume's headers and its files.
#include <algorithm>
#include <bit>

#include <Library/DebugLib.h>
#include <Library/FirmwareVolumeLib.h>
#include <Library/MathLib.h>
#include <Library/MemoryLib.h>

namespace {

constexpr UINT64 kMinVolumeAlignment = 8;

// Exponents, by the file's alignment index; the second row is for FFS_ATTRIB_DATA_ALIGNMENT_2.
constexpr UINT8 kDataAlignments[2][8] = {{0, 4, 7, 9, 10, 12, 15, 16},
                                         {17, 18, 19, 20, 21, 22, 23, 24}};

UINT8 StateOf(const FirmwareVolume& Volume, const EFI_FFS_FILE_HEADER& Header) {
  return std::bit_floor<UINT8>(Header.State ^ Volume.EraseByte());
}

bool IsInForce(UINT8 State) {
  return State == EFI_FILE_DATA_VALID || State == EFI_FILE_MARKED_FOR_UPDATE;
}

UINTN HeaderSizeOf(const EFI_FFS_FILE_HEADER& Header) {
  return (Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 ? sizeof(EFI_FFS_FILE_HEADER2)
                                                          : sizeof(EFI_FFS_FILE_HEADER);
}

// Nothing when the file's size is impossible.
std::optional<FirmwareFile> ParseFile(ByteSpan Volume, UINTN Offset) {
  const ByteReader Reader{Volume};
  const auto Header = Reader.ReadAt<EFI_FFS_FILE_HEADER>(Offset);
  if (!Header) return std::nullopt;
  UINT32 Size = DecodeSize24(Header->Size);
  if ((Header->Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    Size = Reader.ReadAt<UINT32>(Offset + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize)).value_or(0);
    if (Size <= kMaxSize24) return std::nullopt;
  }
  const auto Bytes = Reader.BytesAt(Offset, Size);
  if (!Bytes || Size < HeaderSizeOf(*Header)) return std::nullopt;
  return FirmwareFile{AtOffset<EFI_FFS_FILE_HEADER>(Bytes->data(), 0),
                      Bytes->subspan(HeaderSizeOf(*Header))};
}

bool HasValidHeaderChecksum(const EFI_FFS_FILE_HEADER& Header) {
  const UINT8 Excluded = Header.State + Header.IntegrityCheck.File;
  return SumBytes8(&Header, HeaderSizeOf(Header)) == Excluded;
}

bool HasValidDataChecksum(const FirmwareFile& File) {
  const bool IsSummed = (File.Header->Attributes & FFS_ATTRIB_CHECKSUM) != 0;
  return File.Header->IntegrityCheck.File ==
         (IsSummed ? ChecksumBytes8(File.Data.data(), File.Data.size()) : FFS_FIXED_CHECKSUM);
}

UINTN OffsetIn(const FirmwareVolume& Volume, const void* Address) {
  return ToAddress(Address) - ToAddress(Volume.Bytes().data());
}

UINTN OffsetBehind(const FirmwareVolume& Volume, const FirmwareFile& File) {
  return AlignUp(OffsetIn(Volume, File.Data.data()) + File.Data.size(), kFfsFileAlignment);
}

UINTN OffsetOfFirstFile(const FirmwareVolume& Volume) {
  const EFI_FIRMWARE_VOLUME_HEADER& Header = Volume.Header();
  if (Header.ExtHeaderOffset == 0) return AlignUp<UINTN>(Header.HeaderLength, kFfsFileAlignment);
  const auto Extended = Volume.ExtendedHeader();
  if (!Extended) return Header.FvLength;
  return AlignUp(UINTN{Header.ExtHeaderOffset} + Extended->ExtHeaderSize, kFfsFileAlignment);
}

void ReportMisplacedLargeFile(const EFI_FFS_FILE_HEADER& Header) {
  WriteDebugMessage(DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n",
                    &Header.Name);
}

}  // namespace

FirmwareVolume::FirmwareVolume(const void* Base)
    : mHeader(ReadUnaligned<EFI_FIRMWARE_VOLUME_HEADER>(Base)),
      mBytes(AsBytes(Base, mHeader.FvLength)) {}

std::optional<FirmwareVolume> FirmwareVolume::Open(ByteSpan Bytes) {
  const auto Header = ByteReader{Bytes}.Peek<EFI_FIRMWARE_VOLUME_HEADER>();
  if (!Header || Header->Signature != EFI_FVH_SIGNATURE || Header->FvLength > Bytes.size() ||
      Header->HeaderLength < sizeof *Header || Header->HeaderLength > Header->FvLength) {
    return std::nullopt;
  }
  return FirmwareVolume{Bytes.data()};
}

UINT64 FirmwareVolume::RequiredAlignment() const {
  if ((mHeader.Attributes & EFI_FVB2_WEAK_ALIGNMENT) != 0) return 1;
  return std::max(kMinVolumeAlignment,
                  Bit((mHeader.Attributes & EFI_FVB2_ALIGNMENT) >> kFvbAlignmentShift));
}

std::optional<EFI_FIRMWARE_VOLUME_EXT_HEADER> FirmwareVolume::ExtendedHeader() const {
  if (mHeader.ExtHeaderOffset == 0) return std::nullopt;
  return ByteReader{mBytes}.ReadAt<EFI_FIRMWARE_VOLUME_EXT_HEADER>(mHeader.ExtHeaderOffset);
}

std::optional<UINT32> FirmwareVolume::UsedSize() const {
  const auto Extended = ExtendedHeader();
  if (!Extended) return std::nullopt;
  const auto Bytes = ByteReader{mBytes}.BytesAt(mHeader.ExtHeaderOffset, Extended->ExtHeaderSize);
  ByteReader Entries{Bytes.value_or(ByteSpan{})};
  for (UINTN Step = sizeof *Extended; Step != 0 && Entries.Skip(Step);) {
    const auto Entry = Entries.Peek<EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE>();
    if (!Entry) break;
    if (Entry->Hdr.ExtEntryType == EFI_FV_EXT_TYPE_USED_SIZE_TYPE &&
        Entry->UsedSize <= mBytes.size()) {
      return Entry->UsedSize;
    }
    Step = Entry->Hdr.ExtEntrySize;
  }
  return std::nullopt;
}

std::optional<FirmwareFile> FirmwareVolume::FileAt(const void* FileHeader) const {
  const auto File = ParseFile(mBytes, OffsetIn(*this, FileHeader));
  if (!File || !IsInForce(StateOf(*this, *File->Header))) return std::nullopt;
  if (File->IsLarge() && !IsFfs3()) {
    ReportMisplacedLargeFile(*File->Header);
    return std::nullopt;
  }
  return File;
}

std::optional<FirmwareFile> FirmwareVolume::FindFile(const EFI_GUID& Name) const {
  for (FileWalker Files{*this}; const auto File = Files.Next();) {
    if (File->Header->Name == Name) return File;
  }
  return std::nullopt;
}

std::optional<FirmwareFile> FirmwareVolume::FindFileOfType(EFI_FV_FILETYPE Type) const {
  for (FileWalker Files{*this}; const auto File = Files.Next();) {
    if (File->Header->Type == Type) return File;
  }
  return std::nullopt;
}

EFI_FV_FILE_ATTRIBUTES FirmwareVolume::AttributesOf(const FirmwareFile& File) const {
  const UINT8 Stored = File.Header->Attributes;
  const UINTN Row = (Stored & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0 ? 1 : 0;
  const UINTN Index =
      (Stored & FFS_ATTRIB_DATA_ALIGNMENT) >> std::countr_zero(FFS_ATTRIB_DATA_ALIGNMENT);
  EFI_FV_FILE_ATTRIBUTES Attributes = kDataAlignments[Row][Index];
  if ((Stored & FFS_ATTRIB_FIXED) != 0) Attributes |= EFI_FV_FILE_ATTRIB_FIXED;
  if ((mHeader.Attributes & EFI_FVB2_MEMORY_MAPPED) != 0) {
    Attributes |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  }
  return Attributes;
}

FileWalker::FileWalker(const FirmwareVolume& Volume, const void* After) : mVolume(Volume) {
  if (After == nullptr) {
    mOffset = OffsetOfFirstFile(Volume);
  } else if (const auto File = ParseFile(Volume.Bytes(), OffsetIn(Volume, After))) {
    if (File->IsLarge() && !Volume.IsFfs3()) ReportMisplacedLargeFile(*File->Header);
    mOffset = OffsetBehind(Volume, *File);
  } else {
    mCorrupt = true;
  }
}

std::optional<FirmwareFile> FileWalker::Next() {
  while (!mCorrupt) {
    const auto Header = ByteReader{mVolume.Bytes()}.ReadAt<EFI_FFS_FILE_HEADER>(mOffset);
    const UINT8 State = Header ? StateOf(mVolume, *Header) : 0;
    if (State == EFI_FILE_HEADER_CONSTRUCTION || State == EFI_FILE_HEADER_INVALID) {
      // Nothing was written behind such a header, and its size means nothing.
      mOffset += HeaderSizeOf(*Header);
      continue;
    }
    if (!IsInForce(State) && State != EFI_FILE_DELETED) break;

    const auto File = ParseFile(mVolume.Bytes(), mOffset);
    mCorrupt = !File || (IsInForce(State) && !HasValidHeaderChecksum(*File->Header));
    if (mCorrupt) break;
    mOffset = OffsetBehind(mVolume, *File);
    if (State == EFI_FILE_DELETED) continue;
    if (File->IsLarge() && !mVolume.IsFfs3()) {
      WriteDebugMessage(DEBUG_ERROR,
                        "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n",
                        &File->Header->Name);
      continue;
    }
    if (HasValidDataChecksum(*File)) return File;
    mCorrupt = true;
  }
  return std::nullopt;
}
