// The UEFI load file protocols: files from a device that has no file system.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_DEVICE_PATH_PROTOCOL;

struct EFI_LOAD_FILE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "56EC3091-954C-11D2-8E3F-00A0C969723B"_guid;

  // EFI_BUFFER_TOO_SMALL  BufferSize now holds the size of the file.
  EFI_STATUS(EFIAPI* LoadFile)(EFI_LOAD_FILE_PROTOCOL* This,
                               const EFI_DEVICE_PATH_PROTOCOL* FilePath, BOOLEAN BootPolicy,
                               UINTN* BufferSize, void* Buffer);
};

// For files that are no boot option: BootPolicy must be false.
struct EFI_LOAD_FILE2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "4006C0C1-FCB3-403E-996D-4A6C8724E06D"_guid;

  EFI_STATUS(EFIAPI* LoadFile)(EFI_LOAD_FILE2_PROTOCOL* This,
                               const EFI_DEVICE_PATH_PROTOCOL* FilePath, BOOLEAN BootPolicy,
                               UINTN* BufferSize, void* Buffer);
};
