// One direct-access logical unit behind an extended SCSI pass-thru, as the block I/O protocol.
// Commands go one at a time and each blocks. A unit attention is answered by sending the
// command again, except a medium change, which the block I/O caller is told of.
#pragma once

#include <Library/DeviceDriverLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/ExtScsiPassThru.h>

class ScsiDisk {
 public:
  static constexpr UINT64 kTimeout = 300'000'000;  // In 100 ns units: 30 s for one command.
  static constexpr UINT32 kMaxTransfer = 64 * 1024;
  // Tries of one command while the unit answers with a unit attention or is busy.
  static constexpr UINTN kTries = 5;

  ScsiDisk(EFI_EXT_SCSI_PASS_THRU_PROTOCOL& PassThru, const UINT8 (&Target)[TARGET_MAX_BYTES],
           UINT64 Lun);

  // EFI_UNSUPPORTED when the unit is not a direct-access device, or its capacity is unusable.
  EFI_STATUS Probe();

  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS Read(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer);
  EFI_STATUS Write(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer);
  EFI_STATUS Flush();

  ChildDevice Child;
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  UINT8 Target[TARGET_MAX_BYTES] = {};
  UINT64 Lun = 0;
  LIST_NODE Link{};

 private:
  struct Command {
    const UINT8* Cdb;
    UINT8 CdbLength;
    UINT8 Direction;
    void* Data;
    UINT32 Length;  // Becomes what moved.
  };

  // Sends the command, again while the unit reports a unit attention other than a medium change.
  EFI_STATUS Send(Command& Request);
  EFI_STATUS SendOnce(Command& Request, bool& Again);
  EFI_STATUS SenseToStatus(const UINT8* Sense, UINT8 Length, bool& Again);
  EFI_STATUS ReadCapacity();
  EFI_STATUS Transfer(bool IsWrite, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer);
  EFI_STATUS TransferBlocks(bool IsWrite, EFI_LBA Lba, UINT32 Blocks, void* Buffer, UINT32& Moved);

  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* mPassThru;
  UINT32 mMaxTransfer = kMaxTransfer;
  bool mIsSettling = false;  // While probing, a medium change is only one more unit attention.
  EFI_BLOCK_IO_MEDIA mMedia{};
};
