// The UEFI block I/O protocol: a device that is read and written in whole blocks.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;  // Changes whenever the medium does.
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;  // 0 or 1: a buffer may lie anywhere.
  EFI_LBA LastBlock;
  // From revision 2.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // From revision 3.
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48 && offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);

inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION = 0x00010000;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION2 = 0x00020001;
inline constexpr UINT64 EFI_BLOCK_IO_PROTOCOL_REVISION3 = 0x0002001F;

struct EFI_BLOCK_IO_PROTOCOL {
  static constexpr EFI_GUID kGuid = "964E5B21-6459-11D2-8E39-00A0C969723B"_guid;

  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;

  EFI_STATUS(EFIAPI* Reset)(EFI_BLOCK_IO_PROTOCOL* This, BOOLEAN ExtendedVerification);

  // EFI_MEDIA_CHANGED      MediaId is not the current medium's.
  // EFI_BAD_BUFFER_SIZE    BufferSize is not a multiple of the block size.
  // EFI_INVALID_PARAMETER  The blocks pass the end of the device, or Buffer is missing.
  // EFI_NO_MEDIA, EFI_DEVICE_ERROR
  EFI_STATUS(EFIAPI* ReadBlocks)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                 UINTN BufferSize, void* Buffer);

  // As ReadBlocks, and EFI_WRITE_PROTECTED.
  EFI_STATUS(EFIAPI* WriteBlocks)(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                  UINTN BufferSize, const void* Buffer);

  // Returns once everything written so far is on the medium.
  EFI_STATUS(EFIAPI* FlushBlocks)(EFI_BLOCK_IO_PROTOCOL* This);
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);
