// The files of the PI firmware file system, and the sections that they hold.
#pragma once

#include <Base/Guid.h>

// Files whose raw section lists the names of the files that a dispatcher runs first.
inline constexpr EFI_GUID kPeiAprioriFileGuid = "1B45CC0A-156A-428A-AF62-49864DA0E6E6"_guid;
inline constexpr EFI_GUID kDxeAprioriFileGuid = "FC510EE7-FFDC-11D4-BD41-0080C73C8881"_guid;

using EFI_FV_FILETYPE = UINT8;

inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_ALL = 0x00;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_SECURITY_CORE = 0x03;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEI_CORE = 0x04;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DXE_CORE = 0x05;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEIM = 0x06;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_APPLICATION = 0x09;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_MM = 0x0A;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_COMBINED_MM_DXE = 0x0C;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_MM_CORE = 0x0D;
inline constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FFS_PAD = 0xF0;

inline constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;
inline constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;
inline constexpr UINT8 FFS_ATTRIB_FIXED = 0x04;
inline constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
inline constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;

// IntegrityCheck.File of a file without FFS_ATTRIB_CHECKSUM.
inline constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;

// The highest bit that differs from the erased value is the file's state.
inline constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
inline constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
inline constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;
inline constexpr UINT8 EFI_FILE_MARKED_FOR_UPDATE = 0x08;
inline constexpr UINT8 EFI_FILE_DELETED = 0x10;
inline constexpr UINT8 EFI_FILE_HEADER_INVALID = 0x20;

inline constexpr UINTN kFfsFileAlignment = 8;
inline constexpr UINTN kSectionAlignment = 4;

// The largest 24-bit size. In a section header it announces ExtendedSize.
inline constexpr UINT32 kMaxSize24 = 0xFFFFFF;

constexpr UINT32 DecodeSize24(const UINT8 (&Size)[3]) {
  return Size[0] | Size[1] << 8 | Size[2] << 16;
}
constexpr void EncodeSize24(UINT8 (&Size)[3], UINTN Value) {
  Size[0] = static_cast<UINT8>(Value);
  Size[1] = static_cast<UINT8>(Value >> 8);
  Size[2] = static_cast<UINT8>(Value >> 16);
}

struct EFI_FFS_INTEGRITY_CHECK {
  UINT8 Header;  // Makes the header sum to 0, with File and State taken as 0.
  UINT8 File;
};

// Sizes include the header, here and in sections.
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  UINT8 Attributes;
  UINT8 Size[3];
  UINT8 State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);

// With FFS_ATTRIB_LARGE_FILE.
struct EFI_FFS_FILE_HEADER2 {
  EFI_FFS_FILE_HEADER Header;
  UINT64 ExtendedSize;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32);

using EFI_SECTION_TYPE = UINT8;

inline constexpr EFI_SECTION_TYPE EFI_SECTION_ALL = 0x00;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_COMPRESSION = 0x01;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_GUID_DEFINED = 0x02;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_PEI_DEPEX = 0x1B;
inline constexpr EFI_SECTION_TYPE EFI_SECTION_MM_DEPEX = 0x1C;

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

struct EFI_COMMON_SECTION_HEADER2 {
  EFI_COMMON_SECTION_HEADER Header;
  UINT32 ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8);

inline constexpr UINT16 EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;
inline constexpr UINT16 EFI_GUIDED_SECTION_AUTH_STATUS_VALID = 0x02;

// What follows either common header in a GUID-defined section.
struct GUID_DEFINED_SECTION_FIELDS {
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;  // From the start of the common header.
  UINT16 Attributes;
};
static_assert(sizeof(GUID_DEFINED_SECTION_FIELDS) == 20);
