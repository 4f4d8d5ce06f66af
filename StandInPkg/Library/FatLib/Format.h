// The records of a FAT volume, as they lie on the disk.
#pragma once

#include <array>

#include <Base/Types.h>

namespace Fat {

using ShortName = std::array<UINT8, 11>;  // Eight and three characters, padded with blanks.

#pragma pack(push, 1)

// Ends the parameter block of every kind of FAT.
struct VolumeIdentity {
  static constexpr UINT8 kSignatureWithLabel = 0x29;

  UINT8 DriveNumber;
  UINT8 Reserved;
  UINT8 BootSignature;
  UINT32 SerialNumber;
  ShortName Label;
};

struct ParameterBlock {
  UINT8 Jump[3];
  UINT8 OemName[8];
  UINT16 SectorSize;
  UINT8 SectorsPerCluster;
  UINT16 ReservedSectors;
  UINT8 TableCount;
  UINT16 RootEntries;
  UINT16 Sectors16;
  UINT8 Media;
  UINT16 TableSectors16;
  UINT16 SectorsPerTrack;
  UINT16 Heads;
  UINT32 HiddenSectors;
  UINT32 Sectors32;
};
static_assert(sizeof(ParameterBlock) == 36);

// Lies between the parameter block and the identity.
struct Fat32Parameters {
  static constexpr UINT16 kNotMirrored = 0x80;
  static constexpr UINT16 kActiveTableMask = 0x0F;

  UINT32 TableSectors;
  UINT16 Flags;
  UINT16 Version;
  UINT32 RootCluster;
  UINT16 InfoSector;
  UINT16 BackupBootSector;
  UINT8 Reserved[12];
};
static_assert(sizeof(Fat32Parameters) == 28);

// FAT32's note of how much is free.
struct InfoSector {
  static constexpr UINT32 kLeadSignature = MakeSignature("RRaA");
  static constexpr UINT32 kSignature = MakeSignature("rrAa");

  UINT32 LeadSignature;
  UINT8 Reserved[480];
  UINT32 Signature;
  UINT32 FreeClusters;
  UINT32 NextFree;
};
static_assert(offsetof(InfoSector, FreeClusters) == 488);

#pragma pack(pop)

struct Timestamp {
  UINT16 Time;
  UINT16 Date;

  friend bool operator==(Timestamp, Timestamp) = default;
};

// The other attribute bits are those of the file protocol.
inline constexpr UINT8 kVolumeLabelAttribute = 0x08;
inline constexpr UINT8 kDirectoryAttribute = 0x10;
inline constexpr UINT8 kLongNameAttributes = 0x0F;
inline constexpr UINT8 kAttributeMask = 0x3F;

// The first byte of a slot.
inline constexpr UINT8 kEndOfDirectory = 0x00;
inline constexpr UINT8 kFreeSlot = 0xE5;
inline constexpr UINT8 kEscapedFreeSlot = 0x05;  // A name that really begins with 0xE5.

struct DirectoryEntry {
  static constexpr UINT8 kLowerCaseBase = 0x08;
  static constexpr UINT8 kLowerCaseExtension = 0x10;

  bool IsFree() const { return Name[0] == kFreeSlot || Name[0] == kEndOfDirectory; }
  bool IsLongNamePart() const { return (Attributes & kAttributeMask) == kLongNameAttributes; }
  bool IsLabel() const { return !IsLongNamePart() && (Attributes & kVolumeLabelAttribute) != 0; }
  bool IsDirectory() const { return (Attributes & kDirectoryAttribute) != 0; }
  bool IsDotEntry() const { return Name[0] == '.'; }

  void SetFirstCluster(UINT32 Cluster) {
    ClusterHigh = static_cast<UINT16>(Cluster >> 16);
    ClusterLow = static_cast<UINT16>(Cluster);
  }

  ShortName Name;
  UINT8 Attributes;
  UINT8 CaseFlags;
  UINT8 CreatedCentiseconds;
  Timestamp Created;
  UINT16 AccessDate;
  UINT16 ClusterHigh;  // Only on FAT32.
  Timestamp Modified;
  UINT16 ClusterLow;
  UINT32 Size;
};
static_assert(sizeof(DirectoryEntry) == 32);

// The parts of a long name precede its entry, last part first.
struct [[gnu::packed]] LongNamePart {
  static constexpr UINT8 kLastPart = 0x40;
  static constexpr UINTN kLength = 13;

  UINT8 Ordinal;  // From 1.
  UINT8 Text1[10];
  UINT8 Attributes;
  UINT8 Type;
  UINT8 Checksum;  // Of the short name.
  UINT8 Text2[12];
  UINT16 Cluster;
  UINT8 Text3[4];
};
static_assert(sizeof(LongNamePart) == sizeof(DirectoryEntry));

inline constexpr UINTN kMaxNameLength = 255;
inline constexpr UINTN kMaxLongNameParts = 20;
inline constexpr UINTN kMaxDirectorySlots = 65536;
inline constexpr UINT64 kMaxFileSize = UINT32_MAX;
inline constexpr UINT32 kFirstCluster = 2;

inline constexpr ShortName kBlankName{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
inline constexpr ShortName kDotName{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
inline constexpr ShortName kDotDotName{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
inline constexpr ShortName kNoLabel{'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

}  // namespace Fat
