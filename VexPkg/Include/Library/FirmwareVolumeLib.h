// Bounded walks over a firmware volume in memory: its files, and their sections (DEPENDS
// FirmwareVolumeLib). Uses no allocator and no globals, so it serves every phase.
#pragma once

#include <Pi/FirmwareFile.h>
#include <Pi/FirmwareVolume.h>
#include <Support/ByteReader.h>

struct FileSection {
  EFI_SECTION_TYPE Type;
  ByteSpan Bytes;  // With the common header.
  ByteSpan Data;

  bool IsLarge() const { return Bytes.size() - Data.size() == sizeof(EFI_COMMON_SECTION_HEADER2); }
};

// The sections of one stream in order. It does not look into encapsulating sections.
class SectionWalker {
 public:
  explicit SectionWalker(ByteSpan Stream) : mReader(Stream) {}

  std::optional<FileSection> Next();

  // Whether the walk ended at a section with an impossible size.
  bool IsCorrupt() const { return mCorrupt; }

 private:
  ByteReader mReader;
  bool mCorrupt = false;
};

// The data of a stream's Instance-th section of a type; EFI_SECTION_ALL matches every type.
std::optional<ByteSpan> FindSection(ByteSpan Stream, EFI_SECTION_TYPE Type, UINTN Instance = 0);

struct GuidedSection {
  EFI_GUID Definition;
  UINT16 Attributes;
  ByteSpan Data;
};
std::optional<GuidedSection> ParseGuidedSection(const FileSection& Section);

struct FirmwareFile {
  const EFI_FFS_FILE_HEADER* Header;
  ByteSpan Data;  // For most types of file, a stream of sections.

  bool IsLarge() const { return (Header->Attributes & FFS_ATTRIB_LARGE_FILE) != 0; }
};

class FirmwareVolume {
 public:
  // Nothing unless Bytes begins with a volume header and holds the whole volume.
  static std::optional<FirmwareVolume> Open(ByteSpan Bytes);

  // For a volume that the firmware itself placed: its header says how long it is.
  explicit FirmwareVolume(const void* Base);

  const EFI_FIRMWARE_VOLUME_HEADER& Header() const { return mHeader; }
  ByteSpan Bytes() const { return mBytes; }
  bool IsFfs3() const { return mHeader.FileSystemGuid == kFirmwareFileSystem3Guid; }
  UINT8 EraseByte() const { return (mHeader.Attributes & EFI_FVB2_ERASE_POLARITY) != 0 ? 0xFF : 0; }

  // What the volume's address must be a multiple of; 1 when its alignment is weak.
  UINT64 RequiredAlignment() const;

  // From the extended header.
  std::optional<EFI_FIRMWARE_VOLUME_EXT_HEADER> ExtendedHeader() const;
  std::optional<UINT32> UsedSize() const;

  // The file whose header is at that address, if it is in force and lies within the volume.
  std::optional<FirmwareFile> FileAt(const void* FileHeader) const;

  std::optional<FirmwareFile> FindFile(const EFI_GUID& Name) const;
  std::optional<FirmwareFile> FindFileOfType(EFI_FV_FILETYPE Type) const;

  EFI_FV_FILE_ATTRIBUTES AttributesOf(const FirmwareFile& File) const;

 private:
  EFI_FIRMWARE_VOLUME_HEADER mHeader;
  ByteSpan mBytes;
};

// The files in force, in order and with pad files; each has passed its checksums.
class FileWalker {
 public:
  // Starts at the first file, or behind the one whose header is at After.
  explicit FileWalker(const FirmwareVolume& Volume, const void* After = nullptr);

  std::optional<FirmwareFile> Next();

  // Whether the walk ended at a file with a wrong checksum or an impossible size.
  bool IsCorrupt() const { return mCorrupt; }

 private:
  FirmwareVolume mVolume;
  UINTN mOffset = 0;
  bool mCorrupt = false;
};
