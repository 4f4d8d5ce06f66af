// The checks that every block device makes before it reads or writes.
#pragma once

#include <Base/Address.h>
#include <Protocol/BlockIo.h>

// A request for no bytes succeeds whatever its block and buffer.
inline EFI_STATUS CheckBlockRequest(const EFI_BLOCK_IO_MEDIA& Media, UINT32 MediaId, EFI_LBA Lba,
                                    UINTN Size, const void* Buffer) {
  if (MediaId != Media.MediaId) return EFI_MEDIA_CHANGED;
  if (Size == 0) return EFI_SUCCESS;
  if (Size % Media.BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  const bool Fits = FitsWithin(Lba, Size / Media.BlockSize, Media.LastBlock + 1);
  return Fits && Buffer != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
