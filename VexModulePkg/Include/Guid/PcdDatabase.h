// The stored form of the configuration database. Offsets count from the first byte of the image.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kPcdDatabaseSignatureGuid = "3C7D193C-682C-4C14-A68F-552DEA4F437E"_guid;
inline constexpr UINT32 kPcdDatabaseVersion = 7;

// The first HOB of this name is the live PEI database. A second one, present while the SKU can
// still be chosen, is the image as it was built, with its SKU records.
inline constexpr EFI_GUID kPcdDatabaseHobGuid = "EA296D92-0B69-423C-8C28-33B4E0A91268"_guid;

// The settings that steer the database itself.
inline constexpr EFI_GUID gEfiVexModulePkgTokenSpaceGuid =
    "A1AFF049-FDEB-442A-B320-13AB4CB72BBC"_guid;
inline constexpr UINT32 PcdNvStoreDefaultId = 0x30004;      // UINT16
inline constexpr UINT32 PcdNvStoreDefaultBuffer = 0x30005;  // PCD_NV_DEFAULT_BUFFER
inline constexpr UINT32 PcdVpdRegionBase = 0x30006;         // UINT64

struct PCD_DATABASE_HEADER {
  EFI_GUID Signature;
  UINT32 BuildVersion;
  UINT32 Length;  // Header, tables and initialised values.
  UINT64 SystemSkuId;
  UINT32 FullLength;          // With the PCD_SKU_DELTA records.
  UINT32 UninitDataBaseSize;  // Zeros that follow Length in memory only.
  UINT32 LocalTokenNumberTableOffset;
  UINT32 ExMapTableOffset;
  UINT32 GuidTableOffset;
  UINT32 StringTableOffset;
  UINT32 SizeTableOffset;
  UINT32 SkuIdTableOffset;    // A UINT64 count, then the IDs.
  UINT32 PcdNameTableOffset;  // 0 without names.
  UINT16 LocalTokenCount;
  UINT16 ExTokenCount;  // The last tokens: those that are reached through the ex map.
  UINT16 GuidTableCount;
  UINT8 Pad[6];
};
static_assert(sizeof(PCD_DATABASE_HEADER) == 80);

// What the slot of a token holds.
enum class PcdStorage : UINT32 {
  Data = 0x00000000,       // The value.
  String = 0x10000000,     // The UINT32 offset of the value in the string table.
  Vpd = 0x40000000,        // A PCD_VPD_RECORD.
  Hii = 0x80000000,        // A PCD_HII_RECORD.
  HiiString = 0x90000000,  // The same, with a default that is stored as String is.
};

struct PCD_LOCAL_TOKEN_NUMBER {
  static constexpr UINT32 kOffsetMask = 0x20EFFFFF;
  static constexpr UINT32 kBoolean = 0x00100000;
  static constexpr UINT32 kStorageMask = 0xD0000000;
  static constexpr unsigned kWidthShift = 24;
  static constexpr UINT32 kWidthMask = 0xF;

  UINT32 Bits;

  constexpr UINT32 Offset() const { return Bits & kOffsetMask; }
  constexpr UINTN Width() const { return Bits >> kWidthShift & kWidthMask; }
  constexpr bool IsPointer() const { return Width() == 0; }
  constexpr bool IsBoolean() const { return (Bits & kBoolean) != 0; }
  constexpr PcdStorage Storage() const { return PcdStorage{Bits & kStorageMask}; }
  constexpr bool IsInVariable() const { return (Bits & static_cast<UINT32>(PcdStorage::Hii)) != 0; }
  constexpr bool IsInVpd() const { return (Bits & static_cast<UINT32>(PcdStorage::Vpd)) != 0; }
};

// A setting that mirrors part of a variable.
struct PCD_HII_RECORD {
  static constexpr UINT16 kReadOnly = 1;

  UINT32 StringIndex;         // The variable's name.
  UINT32 DefaultValueOffset;  // Also holds the value that was last read.
  UINT16 GuidTableIndex;
  UINT16 Offset;      // Within the variable.
  UINT32 Attributes;  // 0: those that the variable has.
  UINT16 Property;
  UINT16 Reserved;
};
static_assert(sizeof(PCD_HII_RECORD) == 20);

struct PCD_VPD_RECORD {
  UINT32 Offset;  // From PcdVpdRegionBase.
};

// One for each pointer-typed token, in token order.
struct PCD_SIZE_ENTRY {
  UINT16 MaxSize;
  UINT16 CurrentSize;
};

struct PCD_EX_MAP_ENTRY {
  UINT32 ExTokenNumber;
  UINT16 TokenNumber;  // In the DXE image, counted on from the PEI image's last.
  UINT16 ExGuidIndex;
};
static_assert(sizeof(PCD_EX_MAP_ENTRY) == 8);

// Offsets of ASCII names in the string table.
struct PCD_NAME_ENTRY {
  UINT32 TokenSpaceNameOffset;
  UINT32 PcdNameOffset;
};

// SKU records and default sections start at multiples of this.
inline constexpr UINTN kPcdRecordAlignment = 8;

// PCD_DELTA_ENTRY patches follow.
struct [[gnu::packed]] PCD_SKU_DELTA {
  UINT64 SkuId;
  UINT64 BaseSkuId;
  UINT32 Length;  // With this head.
};
static_assert(sizeof(PCD_SKU_DELTA) == 20);

struct PCD_DELTA_ENTRY {
  UINT32 Offset : 24;
  UINT32 Value : 8;
};
static_assert(sizeof(PCD_DELTA_ENTRY) == 4);

// The defaults of the non-volatile variables. PCD_DEFAULT_SECTION records follow: the first holds
// a variable store, the others patches to it.
struct PCD_NV_DEFAULT_BUFFER {
  UINT32 Unused;
  UINT32 Length;
  UINT8 Reserved[8];
};
static_assert(sizeof(PCD_NV_DEFAULT_BUFFER) == 16);

// PCD_DEFAULT_INFO entries follow, then the payload.
struct PCD_DEFAULT_SECTION {
  UINT32 DataSize;    // The whole section.
  UINT32 HeaderSize;  // From this field to the payload.
};

struct PCD_DEFAULT_INFO {
  UINT64 SkuId;
  UINT16 DefaultId;
  UINT8 Reserved[6];
};
static_assert(sizeof(PCD_DEFAULT_INFO) == 16);
