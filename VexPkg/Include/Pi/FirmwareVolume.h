// The header of a PI firmware volume.
#pragma once

#include <iterator>

#include <Base/Guid.h>
#include <Support/ByteReader.h>

inline constexpr EFI_GUID kFirmwareFileSystem2Guid = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"_guid;
// Adds files and sections of 16 MiB and more.
inline constexpr EFI_GUID kFirmwareFileSystem3Guid = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"_guid;

using EFI_FVB_ATTRIBUTES_2 = UINT32;

inline constexpr UINT32 EFI_FVB2_READ_DISABLED_CAP = 0x00000001;
inline constexpr UINT32 EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
inline constexpr UINT32 EFI_FVB2_READ_STATUS = 0x00000004;
inline constexpr UINT32 EFI_FVB2_WRITE_DISABLED_CAP = 0x00000008;
inline constexpr UINT32 EFI_FVB2_WRITE_ENABLED_CAP = 0x00000010;
inline constexpr UINT32 EFI_FVB2_WRITE_STATUS = 0x00000020;
inline constexpr UINT32 EFI_FVB2_LOCK_CAP = 0x00000040;
inline constexpr UINT32 EFI_FVB2_LOCK_STATUS = 0x00000080;
inline constexpr UINT32 EFI_FVB2_STICKY_WRITE = 0x00000200;
inline constexpr UINT32 EFI_FVB2_MEMORY_MAPPED = 0x00000400;
inline constexpr UINT32 EFI_FVB2_ERASE_POLARITY = 0x00000800;  // Erased bytes read 0xFF.
inline constexpr UINT32 EFI_FVB2_READ_LOCK_CAP = 0x00001000;
inline constexpr UINT32 EFI_FVB2_READ_LOCK_STATUS = 0x00002000;
inline constexpr UINT32 EFI_FVB2_WRITE_LOCK_CAP = 0x00004000;
inline constexpr UINT32 EFI_FVB2_WRITE_LOCK_STATUS = 0x00008000;
inline constexpr UINT32 EFI_FVB2_ALIGNMENT = 0x001F0000;  // An exponent of two.
inline constexpr UINT32 EFI_FVB2_ALIGNMENT_16 = 0x00040000;
inline constexpr UINT32 EFI_FVB2_WEAK_ALIGNMENT = 0x80000000;
inline constexpr UINTN kFvbAlignmentShift = 16;

inline constexpr UINT32 EFI_FVH_SIGNATURE = MakeSignature("_FVH");
inline constexpr UINT8 EFI_FVH_REVISION = 2;

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

// The block map follows, ended by an entry of zeros; HeaderLength includes it.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;  // Makes the 16-bit words of the header sum to 0.
  UINT16 ExtHeaderOffset;
  UINT8 Reserved;
  UINT8 Revision;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 56);

// The entries of a volume's block map, read up to the entry of zeros or the end of the header,
// whichever comes first. The header's HeaderLength bytes lie in memory.
//
//   for (const EFI_FV_BLOCK_MAP_ENTRY Entry : BlockMapEntries(Header)) { ... }
class BlockMapEntries {
 public:
  explicit BlockMapEntries(const EFI_FIRMWARE_VOLUME_HEADER& Header)
      : mMap(&Header, Header.HeaderLength) {
    if (!mMap.Skip(sizeof Header)) mMap = ByteReader{ByteSpan{}};
  }

  class Iterator {
   public:
    using value_type = EFI_FV_BLOCK_MAP_ENTRY;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    explicit Iterator(ByteReader Map) : mMap(Map) { ++*this; }

    EFI_FV_BLOCK_MAP_ENTRY operator*() const { return *mEntry; }
    Iterator& operator++() {
      mEntry = mMap.Read<EFI_FV_BLOCK_MAP_ENTRY>();
      if (mEntry && mEntry->NumBlocks == 0) mEntry.reset();
      return *this;
    }
    Iterator operator++(int) {
      Iterator Before = *this;
      ++*this;
      return Before;
    }
    bool operator==(std::default_sentinel_t) const { return !mEntry; }

   private:
    ByteReader mMap{ByteSpan{}};
    std::optional<EFI_FV_BLOCK_MAP_ENTRY> mEntry;
  };

  Iterator begin() const { return Iterator{mMap}; }
  std::default_sentinel_t end() const { return {}; }

 private:
  ByteReader mMap;
};

// Entries follow; ExtHeaderSize includes them.
struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20);

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY {
  UINT16 ExtEntrySize;
  UINT16 ExtEntryType;
};

inline constexpr UINT16 EFI_FV_EXT_TYPE_USED_SIZE_TYPE = 3;

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  UINT32 UsedSize;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE) == 8);

// The attributes of a file as the volume services report them.
using EFI_FV_FILE_ATTRIBUTES = UINT32;

inline constexpr UINT32 EFI_FV_FILE_ATTRIB_ALIGNMENT = 0x001F;  // An exponent of two.
inline constexpr UINT32 EFI_FV_FILE_ATTRIB_FIXED = 0x0100;
inline constexpr UINT32 EFI_FV_FILE_ATTRIB_MEMORY_MAPPED = 0x0200;

// What is known of the origin of a volume or section.
inline constexpr UINT32 EFI_AUTH_STATUS_PLATFORM_OVERRIDE = 0x01;
inline constexpr UINT32 EFI_AUTH_STATUS_IMAGE_SIGNED = 0x02;
inline constexpr UINT32 EFI_AUTH_STATUS_NOT_TESTED = 0x04;
inline constexpr UINT32 EFI_AUTH_STATUS_TEST_FAILED = 0x08;
