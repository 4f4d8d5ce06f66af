// The records of the file protocol's GetInfo and SetInfo. Each ends in a terminated string.
#pragma once

#include <Base/Guid.h>
#include <Uefi/Time.h>

struct EFI_FILE_INFO {
  static constexpr EFI_GUID kGuid = "09576E92-6D3F-11D2-8E39-00A0C969723B"_guid;

  UINT64 Size;  // Of this record, with the name.
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[];
};
inline constexpr UINTN SIZE_OF_EFI_FILE_INFO = offsetof(EFI_FILE_INFO, FileName);
static_assert(SIZE_OF_EFI_FILE_INFO == 80);

struct EFI_FILE_SYSTEM_INFO {
  static constexpr EFI_GUID kGuid = "09576E93-6D3F-11D2-8E39-00A0C969723B"_guid;

  UINT64 Size;  // Of this record, with the label.
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[];
};
inline constexpr UINTN SIZE_OF_EFI_FILE_SYSTEM_INFO = offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel);
static_assert(SIZE_OF_EFI_FILE_SYSTEM_INFO == 36);

struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  static constexpr EFI_GUID kGuid = "DB47D7D3-FE81-11D3-9A35-0090273FC14D"_guid;

  CHAR16 VolumeLabel[1];  // As long as the label needs.
};
