// Registration of RAM disks, and their block I/O.
#include <Library/AllocationLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/Record.h>

#include "MemDisk.h"

constinit List<&RAM_DISK_INSTANCE::Link> mRamDiskList;

namespace {

constexpr UINT32 kLargestBlockSize = 512;

EFI_STATUS EFIAPI BlkIoReset(EFI_BLOCK_IO_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI BlkIo2Reset(EFI_BLOCK_IO2_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI BlkIoFlushBlocks(EFI_BLOCK_IO_PROTOCOL*) { return EFI_SUCCESS; }

// The checks that reads and writes share. Null when the transfer may go ahead.
EFI_STATUS CheckTransfer(const RAM_DISK_INSTANCE& Disk, UINT32 MediaId, EFI_LBA Lba,
                         UINTN BufferSize, const void* Buffer, bool Writes) {
  if (MediaId != Disk.Media.MediaId) return EFI_MEDIA_CHANGED;
  if (Writes && Disk.Media.ReadOnly) return EFI_WRITE_PROTECTED;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (BufferSize == 0) return EFI_SUCCESS;
  const UINT32 BlockSize = Disk.Media.BlockSize;
  if (BufferSize % BlockSize != 0) return EFI_BAD_BUFFER_SIZE;
  const UINT64 Blocks = BufferSize / BlockSize;
  if (Lba > Disk.Media.LastBlock || Blocks - 1 > Disk.Media.LastBlock - Lba) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

void* DiskAt(const RAM_DISK_INSTANCE& Disk, EFI_LBA Lba) {
  return ToPointer<void>(Disk.Base + Lba * Disk.Media.BlockSize);
}

EFI_STATUS Read(RAM_DISK_INSTANCE& Disk, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                void* Buffer) {
  RETURN_IF_ERROR(CheckTransfer(Disk, MediaId, Lba, BufferSize, Buffer, false));
  if (BufferSize != 0) CopyMem(Buffer, DiskAt(Disk, Lba), BufferSize);
  return EFI_SUCCESS;
}

EFI_STATUS Write(RAM_DISK_INSTANCE& Disk, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                 const void* Buffer) {
  RETURN_IF_ERROR(CheckTransfer(Disk, MediaId, Lba, BufferSize, Buffer, true));
  if (BufferSize != 0) CopyMem(DiskAt(Disk, Lba), Buffer, BufferSize);
  return EFI_SUCCESS;
}

// Every transfer is over when the call returns.
void Complete(EFI_BLOCK_IO2_TOKEN* Token) {
  if (Token == nullptr || Token->Event == nullptr) return;
  Token->TransactionStatus = EFI_SUCCESS;
  gBS->SignalEvent(Token->Event);
}

EFI_STATUS EFIAPI BlkIoReadBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                  UINTN BufferSize, void* Buffer) {
  return Read(RecordOf<&RAM_DISK_INSTANCE::BlockIo>(This), MediaId, Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI BlkIoWriteBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                   UINTN BufferSize, const void* Buffer) {
  return Write(RecordOf<&RAM_DISK_INSTANCE::BlockIo>(This), MediaId, Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI BlkIo2ReadBlocksEx(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                     EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize, void* Buffer) {
  RETURN_IF_ERROR(
      Read(RecordOf<&RAM_DISK_INSTANCE::BlockIo2>(This), MediaId, Lba, BufferSize, Buffer));
  Complete(Token);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlkIo2WriteBlocksEx(EFI_BLOCK_IO2_PROTOCOL* This, UINT32 MediaId, EFI_LBA Lba,
                                      EFI_BLOCK_IO2_TOKEN* Token, UINTN BufferSize,
                                      const void* Buffer) {
  RETURN_IF_ERROR(
      Write(RecordOf<&RAM_DISK_INSTANCE::BlockIo2>(This), MediaId, Lba, BufferSize, Buffer));
  Complete(Token);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BlkIo2FlushBlocksEx(EFI_BLOCK_IO2_PROTOCOL* This, EFI_BLOCK_IO2_TOKEN* Token) {
  if (RecordOf<&RAM_DISK_INSTANCE::BlockIo2>(This).Media.ReadOnly) return EFI_WRITE_PROTECTED;
  Complete(Token);
  return EFI_SUCCESS;
}

constexpr EFI_BLOCK_IO_PROTOCOL kBlockIoTemplate = {EFI_BLOCK_IO_PROTOCOL_REVISION,
                                                    nullptr,
                                                    BlkIoReset,
                                                    BlkIoReadBlocks,
                                                    BlkIoWriteBlocks,
                                                    BlkIoFlushBlocks};
constexpr EFI_BLOCK_IO2_PROTOCOL kBlockIo2Template = {nullptr, BlkIo2Reset, BlkIo2ReadBlocksEx,
                                                      BlkIo2WriteBlocksEx, BlkIo2FlushBlocksEx};

bool SamePath(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second) {
  const UINTN Size = UtilGetDevicePathSize(First);
  return Size == UtilGetDevicePathSize(Second) && CompareMem(First, Second, Size) == 0;
}

const MEDIA_RAM_DISK_DEVICE_PATH* FindRamDiskNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_RAM_DISK_DP) {
      return reinterpret_cast<const MEDIA_RAM_DISK_DEVICE_PATH*>(Node);
    }
  }
  return nullptr;
}

}  // namespace

UINT32 RamDiskBlockSize(UINT64 Size) {
  UINT32 BlockSize = kLargestBlockSize;
  while (Size % BlockSize != 0) BlockSize /= 2;
  return BlockSize;
}

EFI_STATUS EFIAPI RamDiskRegister(UINT64 RamDiskBase, UINT64 RamDiskSize,
                                  const EFI_GUID* RamDiskType,
                                  const EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath,
                                  EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  if (RamDiskSize == 0 || RamDiskType == nullptr || DevicePath == nullptr ||
      RamDiskBase > UINT64_MAX - RamDiskSize + 1) {
    return EFI_INVALID_PARAMETER;
  }
  auto Disk = MakePool<RAM_DISK_INSTANCE>();
  if (!Disk) return EFI_OUT_OF_RESOURCES;
  Disk->Base = RamDiskBase;
  Disk->Size = RamDiskSize;
  Disk->DiskType = *RamDiskType;

  MEDIA_RAM_DISK_DEVICE_PATH Node{kNodeHeader<MEDIA_RAM_DISK_DEVICE_PATH>, RamDiskBase,
                                  RamDiskBase + RamDiskSize - 1, *RamDiskType, Disk->DiskInstance};
  Disk->DevicePath = UtilAppendDevicePathNode(ParentDevicePath, &Node.Header);
  if (!Disk->DevicePath) return EFI_OUT_OF_RESOURCES;
  for (const RAM_DISK_INSTANCE& Other : mRamDiskList) {
    if (SamePath(Other.DevicePath.Get(), Disk->DevicePath.Get())) {
      *DevicePath = nullptr;
      return EFI_ALREADY_STARTED;
    }
  }

  // The caller gets a copy of its own, so that the disk's path outlives whatever it does with it.
  const UINTN PathSize = UtilGetDevicePathSize(Disk->DevicePath.Get());
  PoolDevicePath Copy{static_cast<EFI_DEVICE_PATH_PROTOCOL*>(AllocPool(PathSize))};
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  CopyMem(Copy.Get(), Disk->DevicePath.Get(), PathSize);

  Disk->BlockIo = kBlockIoTemplate;
  Disk->BlockIo2 = kBlockIo2Template;
  Disk->BlockIo.Media = Disk->BlockIo2.Media = &Disk->Media;
  Disk->Media.MediaPresent = true;
  Disk->Media.BlockSize = RamDiskBlockSize(RamDiskSize);
  Disk->Media.LastBlock = RamDiskSize / Disk->Media.BlockSize - 1;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &Disk->Handle, &EFI_BLOCK_IO_PROTOCOL::kGuid, &Disk->BlockIo, &EFI_BLOCK_IO2_PROTOCOL::kGuid,
      &Disk->BlockIo2, &EFI_DEVICE_PATH_PROTOCOL::kGuid, Disk->DevicePath.Get(), nullptr));

  RAM_DISK_INSTANCE& Registered = *Disk.Release();
  mRamDiskList.PushBack(Registered);
  gBS->ConnectController(Registered.Handle, nullptr, nullptr, true);
  // A disk stays registered whether or not the operating system is told of it.
  if (RamDiskCanPublish()) RamDiskPublishNfit(Registered);
  *DevicePath = Copy.Release();
  return EFI_SUCCESS;
}

EFI_STATUS RamDiskRemove(RAM_DISK_INSTANCE& Disk, bool KeepNfitEntry) {
  RETURN_IF_ERROR(gBS->UninstallMultipleProtocolInterfaces(
      Disk.Handle, &EFI_BLOCK_IO_PROTOCOL::kGuid, &Disk.BlockIo, &EFI_BLOCK_IO2_PROTOCOL::kGuid,
      &Disk.BlockIo2, &EFI_DEVICE_PATH_PROTOCOL::kGuid, Disk.DevicePath.Get(), nullptr));
  // The operating system must not be offered memory that is given back.
  if (Disk.PublishedInNfit && (!KeepNfitEntry || Disk.OwnsMemory)) RamDiskUnpublishNfit(Disk);
  mRamDiskList.Remove(Disk);
  if (Disk.OwnsMemory) ReleasePool(ToPointer<void>(Disk.Base));
  const PoolPtr<RAM_DISK_INSTANCE> Freed{&Disk};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RamDiskUnregister(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  const MEDIA_RAM_DISK_DEVICE_PATH* Node = FindRamDiskNode(DevicePath);
  if (Node == nullptr) return EFI_UNSUPPORTED;
  const UINT64 Start = Node->StartingAddr;
  const UINT64 End = Node->EndingAddr;
  const EFI_GUID Type = Node->TypeGuid;
  RAM_DISK_INSTANCE* Disk = mRamDiskList.FindIf([&](const RAM_DISK_INSTANCE& Each) {
    return Each.Base == Start && Each.Base + Each.Size - 1 == End && Each.DiskType == Type;
  });
  if (Disk == nullptr) return EFI_NOT_FOUND;
  return RamDiskRemove(*Disk, false);
}
