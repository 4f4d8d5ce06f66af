// The PI firmware volume block protocol in the MM database: flash that is read and programmed by
// the byte, and erased by the block.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

inline constexpr EFI_LBA EFI_LBA_LIST_TERMINATOR = UINT64_MAX;

struct MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL {
  static constexpr EFI_GUID kGuid = "D326D041-BD31-4C01-B5A8-628BE87F0653"_guid;

  // The attributes are those of a firmware volume header.
  EFI_STATUS(EFIAPI* GetAttributes)(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This,
                                    UINT32* Attributes);

  // EFI_INVALID_PARAMETER  The volume is not capable of the change.
  // EFI_ACCESS_DENIED      The volume is locked.
  EFI_STATUS(EFIAPI* SetAttributes)(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This,
                                    UINT32* Attributes);

  EFI_STATUS(EFIAPI* GetPhysicalAddress)(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This,
                                         EFI_PHYSICAL_ADDRESS* Address);

  // NumberOfBlocks counts the blocks of that size from Lba on. Both results are optional.
  //
  // From here on, a block that does not exist is EFI_INVALID_PARAMETER.
  EFI_STATUS(EFIAPI* GetBlockSize)(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, EFI_LBA Lba,
                                   UINTN* BlockSize, UINTN* NumberOfBlocks);

  EFI_STATUS(EFIAPI* Read)(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, EFI_LBA Lba, UINTN Offset,
                           UINTN* NumBytes, void* Buffer);
  EFI_STATUS(EFIAPI* Write)(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, EFI_LBA Lba,
                            UINTN Offset, UINTN* NumBytes, const void* Buffer);

  // Takes pairs of first block and count, each 64 bits wide, then EFI_LBA_LIST_TERMINATOR.
  EFI_STATUS(EFIAPI* EraseBlocks)(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, ...);

  EFI_HANDLE ParentHandle;
};
static_assert(sizeof(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL) == 64);
