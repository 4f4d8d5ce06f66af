// Reads GPT and MBR partition tables.
#pragma once

#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Support/PoolVector.h>

using PartitionList = PoolVector<HARDDRIVE_DEVICE_PATH>;

// The partitions lie within the disk and do not overlap. A damaged GPT is replaced by its backup.
// Logical MBR partitions are numbered from 5.
//
// EFI_NOT_FOUND         The disk has no partitions.
// EFI_VOLUME_CORRUPTED  The table is damaged.
EFI_STATUS ReadPartitionTable(EFI_BLOCK_IO_PROTOCOL& Disk, PartitionList& Partitions);
