// The UEFI block I/O 2 protocol: block I/O that may complete after the call, through a token.
#pragma once

#include <Protocol/BlockIo.h>
#include <Uefi/BootServices.h>

// Without an Event the call completes before it returns.
struct EFI_BLOCK_IO2_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS TransactionStatus;
};
static_assert(sizeof(EFI_BLOCK_IO2_TOKEN) == 16);

struct EFI_BLOCK_IO2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "A77B2472-E282-4E9F-A245-C2C0E27BBCC1"_guid;

  EFI_BLOCK_IO_MEDIA* Media;

  EFI_STATUS(EFIAPI* Reset)(EFI_BLOCK_IO2_PROTOCOL* This, BOOLEAN ExtendedVerification);

  // As the block I/O members; with a Token the transfer's own status goes to TransactionStatus
  // and its Event is signalled.
  EFI_STATUS(EFIAPI* ReadBlocksEx)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                   EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, void* Buffer);
  EFI_STATUS(EFIAPI* WriteBlocksEx)(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                    EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize,
                                    const void* Buffer);
  EFI_STATUS(EFIAPI* FlushBlocksEx)(EFI_BLOCK_IO2_PROTOCOL* This, EFI_BLOCK_IO2_TOKEN* Token);
};
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 40);
