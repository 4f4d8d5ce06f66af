// A disk whose partitions are block devices of their own.
#pragma once

#include <Library/DeviceDriverLib.h>
#include <Protocol/BlockIo.h>

// Presents a range of the disk as a block device of its own, by passing requests on with the start
// added. It does not own the disk, which has to outlive it.
class Partition {
 public:
  Partition(EFI_BLOCK_IO_PROTOCOL& Disk, EFI_LBA Start, UINT64 Size);

  ChildDevice Child;

 private:
  // Acts on the whole disk, as does Flush, and so on its other partitions too.
  EFI_STATUS Reset(BOOLEAN Extended) { return mDisk->Reset(mDisk, Extended); }
  EFI_STATUS Read(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer);
  EFI_STATUS Write(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer);
  EFI_STATUS Flush() { return mDisk->FlushBlocks(mDisk); }

  EFI_BLOCK_IO_PROTOCOL* mDisk;
  EFI_LBA mStart;
  EFI_BLOCK_IO_MEDIA mMedia{};
  EFI_BLOCK_IO_PROTOCOL mBlockIo{};
};

class PartitionedDisk : public ManagedDevice {
 public:
  using Consumed = EFI_BLOCK_IO_PROTOCOL;
  static constexpr UINT32 kVersion = ManagedDevice::kVersion + 1;  // Before the file systems.
  static constexpr const CHAR16* kDriverName = u"Partition Driver";
  static constexpr const CHAR16* kControllerName = nullptr;  // The disk's driver names it.

  // The block size is a divisor when the table is read, hence the test for 0.
  static bool Supports(Consumed& Disk) {
    return Disk.Media->MediaPresent && !Disk.Media->LogicalPartition && Disk.Media->BlockSize != 0;
  }
  EFI_STATUS Start(Consumed& Disk, const EFI_DEVICE_PATH_PROTOCOL* Remaining);

 private:
  PoolVector<PoolPtr<Partition>> mPartitions;
};
