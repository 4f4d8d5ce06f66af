// Block I/O on partitions.
#include "PartitionedDisk.h"

#include <Library/BlockRequest.h>
#include <Library/MemoryLib.h>

#include "PartitionTable.h"

Partition::Partition(EFI_BLOCK_IO_PROTOCOL& Disk, EFI_LBA Start, UINT64 Size)
    : mDisk(&Disk), mStart(Start) {
  // The disk's record may be of the first revision, which ends there.
  CopyMem(&mMedia, Disk.Media, offsetof(EFI_BLOCK_IO_MEDIA, LowestAlignedLba));
  // PartitionedDisk::Supports turns such a device down, so a partition is not searched for
  // partitions in turn.
  mMedia.LogicalPartition = true;
  mMedia.LastBlock = Size - 1;
  constexpr auto kSelf = &Partition::mBlockIo;
  // mBlockIo points to mMedia, and Forward gets from mBlockIo back to its Partition, so the object
  // must stay where it was built.
  mBlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION,    &mMedia,
              Forward<kSelf, &Partition::Reset>, Forward<kSelf, &Partition::Read>,
              Forward<kSelf, &Partition::Write>, Forward<kSelf, &Partition::Flush>};
  Child.Protocols.Add(mBlockIo);
}

// The check is made against the partition's own record, before mStart is added: in a partition
// that starts at 21, block 4 becomes block 25 of the disk.
EFI_STATUS Partition::Read(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  RETURN_IF_ERROR(CheckBlockRequest(mMedia, MediaId, Lba, Size, Buffer));
  return Size == 0 ? EFI_SUCCESS : mDisk->ReadBlocks(mDisk, MediaId, mStart + Lba, Size, Buffer);
}

EFI_STATUS Partition::Write(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer) {
  RETURN_IF_ERROR(CheckBlockRequest(mMedia, MediaId, Lba, Size, Buffer));
  return Size == 0 ? EFI_SUCCESS : mDisk->WriteBlocks(mDisk, MediaId, mStart + Lba, Size, Buffer);
}

EFI_STATUS PartitionedDisk::Start(Consumed& Disk, const EFI_DEVICE_PATH_PROTOCOL*) {
  PartitionList Table;
  RETURN_IF_ERROR(ReadPartitionTable(Disk, Table));
  for (const HARDDRIVE_DEVICE_PATH& Node : Table) {
    // Each partition has its own allocation: the list may move its pointers as it grows, but the
    // interfaces already handed out stay in place.
    RETURN_IF_ERROR(mPartitions.Append(
        MakePool<Partition>(Disk, EFI_LBA{Node.PartitionStart}, UINT64{Node.PartitionSize})));
    if (!mPartitions.back()) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(AddChild(mPartitions.back()->Child, u"Partition", {&Node.Header}));
  }
  return EFI_SUCCESS;
}
