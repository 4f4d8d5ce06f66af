// The PI firmware volume protocol: the files of a volume, and their sections.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

using EFI_FV_ATTRIBUTES = UINT64;
inline constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_ENABLE_CAP = 0x2;
inline constexpr EFI_FV_ATTRIBUTES EFI_FV2_READ_STATUS = 0x4;

struct EFI_FV_WRITE_FILE_DATA;

// File and section types are the bytes of Pi/FirmwareFile.h.
//
// The read services allocate the result from the pool when *Buffer is null. Otherwise they fill
// *BufferSize bytes at most, and return EFI_WARN_BUFFER_TOO_SMALL if that was not all.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "220E73B6-6BDB-4413-8405-B974B108619A"_guid;

  EFI_STATUS(EFIAPI* GetVolumeAttributes)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                          EFI_FV_ATTRIBUTES* FvAttributes);
  EFI_STATUS(EFIAPI* SetVolumeAttributes)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                          EFI_FV_ATTRIBUTES* FvAttributes);
  // With a null Buffer, only describes the file.
  EFI_STATUS(EFIAPI* ReadFile)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                               void** Buffer, UINTN* BufferSize, UINT8* FoundType,
                               UINT32* FileAttributes, UINT32* AuthenticationStatus);
  EFI_STATUS(EFIAPI* ReadSection)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                  const EFI_GUID* NameGuid, UINT8 SectionType,
                                  UINTN SectionInstance, void** Buffer, UINTN* BufferSize,
                                  UINT32* AuthenticationStatus);
  EFI_STATUS(EFIAPI* WriteFile)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, UINT32 NumberOfFiles,
                                UINT32 WritePolicy, EFI_FV_WRITE_FILE_DATA* FileData);
  // Key is KeySize bytes, zero to start with. *FileType filters, and receives the type found.
  EFI_STATUS(EFIAPI* GetNextFile)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, void* Key,
                                  UINT8* FileType, EFI_GUID* NameGuid, UINT32* Attributes,
                                  UINTN* Size);
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_STATUS(EFIAPI* GetInfo)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                              const EFI_GUID* InformationType, UINTN* BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* SetInfo)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                              const EFI_GUID* InformationType, UINTN BufferSize,
                              const void* Buffer);
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
