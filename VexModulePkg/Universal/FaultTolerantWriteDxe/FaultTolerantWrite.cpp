// The members of the fault-tolerant write protocol.
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Support/PoolPtr.h>

#include "FtwDevice.h"

namespace {

constexpr auto kHeaderAllocated = static_cast<UINT8>(FtwHeaderFlag::HeaderAllocated);
constexpr auto kWritesAllocated = static_cast<UINT8>(FtwHeaderFlag::WritesAllocated);
constexpr auto kComplete = static_cast<UINT8>(FtwHeaderFlag::Complete);
constexpr auto kSpareComplete = static_cast<UINT8>(FtwRecordFlag::SpareComplete);

bool IsFreeSlot(const FTW_DEVICE& Device) {
  return IsErasedFlash(Device.Journal().subspan(Device.LastWriteHeader, sizeof(FTW_WRITE_HEADER)));
}

// The blocks that a write of Length bytes at Offset covers, or nothing when that cannot be
// counted.
std::optional<UINT64> BlocksOfWrite(UINT64 Offset, UINT64 Length, UINT64 BlockSize) {
  const auto End = CheckedAdd(Offset, Length);
  if (BlockSize == 0 || !End) return std::nullopt;
  return *End / BlockSize + (*End % BlockSize != 0 ? 1 : 0);
}

// Whether the next write of the series has a record left. A series of no writes has none.
bool HasRecordLeft(const FTW_DEVICE& Device) {
  const FTW_WRITE_HEADER& Header = Device.Header();
  if (Header.NumberOfWrites == 0 || !Device.HasRecordRoom()) return false;
  return Device.LastWriteRecord - Device.LastWriteHeader <=
         FtwTotalSize(Header.NumberOfWrites - 1, Header.PrivateDataSize);
}

// Restores what the spare area held before a write borrowed it.
EFI_STATUS RestoreSpareArea(FTW_DEVICE& Device, const UINT8* Kept) {
  if (EFI_ERROR(FtwEraseSpareArea(Device))) return EFI_ABORTED;
  for (UINTN Index = 0; Index < Device.NumberOfSpareBlock; ++Index) {
    UINTN Size = Device.SpareBlockSize;
    if (EFI_ERROR(Device.SpareFvb->Write(Device.SpareFvb, Device.FtwSpareLba + Index, 0, &Size,
                                         Kept + Index * Device.SpareBlockSize))) {
      return EFI_ABORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS StageInSpareArea(FTW_DEVICE& Device, const UINT8* Data, UINTN Length) {
  if (EFI_ERROR(FtwEraseSpareArea(Device))) return EFI_ABORTED;
  for (UINTN Done = 0, Lba = Device.FtwSpareLba; Done < Length; Done += Device.SpareBlockSize) {
    UINTN Size = std::min<UINTN>(Device.SpareBlockSize, Length - Done);
    if (EFI_ERROR(Device.SpareFvb->Write(Device.SpareFvb, Lba++, 0, &Size, Data + Done)))
      return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI FtwGetMaxBlockSize(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, UINTN* BlockSize) {
  *BlockSize = DeviceOf(This).SpareAreaLength;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FtwAllocate(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, const EFI_GUID* CallerId,
                              UINTN PrivateDataSize, UINTN NumberOfWrites) {
  FTW_DEVICE& Device = DeviceOf(This);
  if (EFI_ERROR(FtwRefreshWorkSpace(Device))) return EFI_ABORTED;
  const UINT64 Size = FtwTotalSize(NumberOfWrites, PrivateDataSize);
  if (Size > Device.BlockHeader().WriteQueueSize) {
    WriteDebugMessage(DEBUG_ERROR, "Ftw: Allocate() request exceed Workspace, Caller: %g\n",
                      CallerId);
    return EFI_BUFFER_TOO_SMALL;
  }
  const FTW_WRITE_HEADER& Last = Device.Header();
  if (Last.State.Has(FtwHeaderFlag::HeaderAllocated) ||
      Last.State.Has(FtwHeaderFlag::WritesAllocated)) {
    return EFI_ACCESS_DENIED;
  }
  if (!FitsWithin(Device.LastWriteHeader, Size, Device.WorkSpaceSize)) {
    if (EFI_ERROR(FtwCompactWorkSpace(Device, true))) return EFI_ABORTED;
  }

  FTW_WRITE_HEADER& Header = Device.Header();
  Header.State.Bits = kErasedFlashByte & ~kHeaderAllocated;
  Header.CallerId = *CallerId;
  Header.NumberOfWrites = NumberOfWrites;
  Header.PrivateDataSize = PrivateDataSize;
  if (EFI_ERROR(FtwWriteSpan(Device.WorkFvb, Device.WorkBlockSize, Device.FtwWorkSpaceLba,
                             Device.FtwWorkSpaceBase + Device.LastWriteHeader, sizeof Header,
                             &Header)) ||
      EFI_ERROR(FtwSetJournalBitOnFlash(Device, Device.LastWriteHeader, kWritesAllocated))) {
    return EFI_ABORTED;
  }
  WriteDebugMessage(DEBUG_INFO, "Ftw: Allocate() success, Caller:%g, # %d\n", CallerId,
                    NumberOfWrites);
  return EFI_SUCCESS;
}

namespace {

// The series' next record, allocating a series of one write when there is none and no private
// data is given.
EFI_STATUS ClaimRecord(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, FTW_DEVICE& Device,
                       const void* PrivateData) {
  if (IsFreeSlot(Device)) {
    if (PrivateData != nullptr) {
      WriteDebugMessage(DEBUG_ERROR, "Ftw: no allocates space for write record!\n");
      WriteDebugMessage(DEBUG_ERROR,
                        "Ftw: Allocate service should be called before Write service!\n");
      return EFI_NOT_READY;
    }
    RETURN_IF_ERROR(FtwAllocate(This, &kFtwOwnCallerId, 0, 1));
  }
  if (!HasRecordLeft(Device)) return EFI_ACCESS_DENIED;
  if (Device.Header().State.Has(FtwHeaderFlag::Complete) ||
      Device.Record().State.Has(FtwRecordFlag::DestinationComplete)) {
    return EFI_ACCESS_DENIED;
  }
  if (Device.Record().State.Has(FtwRecordFlag::SpareComplete)) return EFI_NOT_READY;
  return EFI_SUCCESS;
}

// The volume that a write goes to, and the blocks of it that the write covers.
struct WriteTarget {
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb = nullptr;
  EFI_PHYSICAL_ADDRESS Base = 0;
  UINTN BlockSize = 0;
  UINTN VolumeBlocks = 0;
  EFI_LBA Lba = 0;
  UINT64 Blocks = 0;
  UINT64 Bytes = 0;
};

EFI_STATUS FindWriteTarget(EFI_HANDLE FvBlockHandle, WriteTarget& Target) {
  if (EFI_ERROR(FtwFvbFromHandle(FvBlockHandle, Target.Fvb))) return EFI_NOT_FOUND;
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* const Fvb = Target.Fvb;
  EFI_STATUS Status = Fvb->GetPhysicalAddress(Fvb, &Target.Base);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Ftw: Write(), Get FVB physical address - %r\n", Status);
    return EFI_ABORTED;
  }
  Status = Fvb->GetBlockSize(Fvb, 0, &Target.BlockSize, &Target.VolumeBlocks);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Ftw: Write(), Get block size - %r\n", Status);
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

// The blocks must fit in the spare area and in the volume.
EFI_STATUS CountWriteBlocks(const FTW_DEVICE& Device, UINTN Offset, UINTN Length,
                            WriteTarget& Target) {
  // Neither sum may wrap: the data would be copied outside its buffer, and blocks past the
  // volume's end staged for a restart that fails on every start.
  const auto Blocks = BlocksOfWrite(Offset, Length, Target.BlockSize);
  if (!Blocks || __builtin_mul_overflow(*Blocks, UINT64{Target.BlockSize}, &Target.Bytes) ||
      Target.Bytes > Device.SpareAreaLength ||
      !FitsWithin(Target.Lba, *Blocks, Target.VolumeBlocks)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Target.Blocks = *Blocks;
  WriteDebugMessage(DEBUG_INFO, "Ftw: Write(), BlockSize - 0x%x, NumberOfWriteBlock - 0x%x\n",
                    Target.BlockSize, Target.Blocks);
  return EFI_SUCCESS;
}

// Fills in the record of the write, with its private data, and writes it to the journal.
EFI_STATUS JournalWrite(FTW_DEVICE& Device, const WriteTarget& Target, UINTN Offset, UINTN Length,
                        const void* PrivateData) {
  const FTW_WRITE_HEADER& Header = Device.Header();
  FTW_WRITE_RECORD& Record = Device.Record();
  if (FtwIsBootBlock(Device, Target.Fvb)) {
    Record.State.Set(FtwRecordFlag::BootBlockUpdated);
    ASSERT_TEXT(
        Target.BlockSize == Device.SpareBlockSize && Target.Blocks == Device.NumberOfSpareBlock,
        "(BlockSize == FtwDevice->SpareBlockSize) && (NumberOfWriteBlocks == "
        "FtwDevice->NumberOfSpareBlock)");
  }
  Record.Lba = Target.Lba;
  Record.Offset = Offset;
  Record.Length = Length;
  Record.RelativeOffset =
      static_cast<INT64>(Target.Lba * Target.BlockSize + Target.Base - Device.SpareAreaAddress);
  if (PrivateData != nullptr) CopyMem(&Record + 1, PrivateData, Header.PrivateDataSize);
  if (EFI_ERROR(FtwWriteSpan(Device.WorkFvb, Device.WorkBlockSize, Device.FtwWorkSpaceLba,
                             Device.FtwWorkSpaceBase + Device.LastWriteRecord,
                             sizeof Record + Header.PrivateDataSize, &Record))) {
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

// The target blocks as they are, with the new bytes laid over them.
EFI_STATUS MergeWrite(const WriteTarget& Target, UINTN Offset, UINTN Length, const void* Buffer,
                      PoolPtr<UINT8>& Merged) {
  Merged = PoolPtr<UINT8>{static_cast<UINT8*>(AllocPool(Target.Bytes))};
  if (!Merged) return EFI_OUT_OF_RESOURCES;
  for (UINT64 Index = 0; Index < Target.Blocks; ++Index) {
    UINTN Size = Target.BlockSize;
    if (EFI_ERROR(Target.Fvb->Read(Target.Fvb, Target.Lba + Index, 0, &Size,
                                   Merged.Get() + Index * Target.BlockSize)))
      return EFI_ABORTED;
  }
  CopyMem(Merged.Get() + Offset, Buffer, Length);
  return EFI_SUCCESS;
}

// What the spare area holds now, which goes back once the write is done.
EFI_STATUS KeepSpareArea(FTW_DEVICE& Device, PoolPtr<UINT8>& Kept) {
  Kept = PoolPtr<UINT8>{static_cast<UINT8*>(AllocPool(Device.SpareAreaLength))};
  if (!Kept) return EFI_OUT_OF_RESOURCES;
  for (UINTN Index = 0; Index < Device.NumberOfSpareBlock; ++Index) {
    UINTN Size = Device.SpareBlockSize;
    if (EFI_ERROR(Device.SpareFvb->Read(Device.SpareFvb, Device.FtwSpareLba + Index, 0, &Size,
                                        Kept.Get() + Index * Device.SpareBlockSize))) {
      return EFI_ABORTED;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI FtwWrite(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, EFI_LBA Lba, UINTN Offset,
                           UINTN Length, const void* PrivateData, EFI_HANDLE FvBlockHandle,
                           const void* Buffer) {
  FTW_DEVICE& Device = DeviceOf(This);
  if (EFI_ERROR(FtwRefreshWorkSpace(Device))) return EFI_ABORTED;
  RETURN_IF_ERROR(ClaimRecord(This, Device, PrivateData));
  WriteTarget Target{.Lba = Lba};
  RETURN_IF_ERROR(FindWriteTarget(FvBlockHandle, Target));
  RETURN_IF_ERROR(CountWriteBlocks(Device, Offset, Length, Target));
  RETURN_IF_ERROR(JournalWrite(Device, Target, Offset, Length, PrivateData));

  PoolPtr<UINT8> Merged;
  RETURN_IF_ERROR(MergeWrite(Target, Offset, Length, Buffer, Merged));
  PoolPtr<UINT8> Kept;
  RETURN_IF_ERROR(KeepSpareArea(Device, Kept));
  RETURN_IF_ERROR(StageInSpareArea(Device, Merged.Get(), Target.Bytes));
  Merged.Reset();
  if (EFI_ERROR(FtwSetJournalBit(Device, Device.LastWriteRecord, kSpareComplete)))
    return EFI_ABORTED;
  if (EFI_ERROR(FtwFinishRecord(Device, Target.Fvb, Target.BlockSize))) return EFI_ABORTED;
  RETURN_IF_ERROR(RestoreSpareArea(Device, Kept.Get()));
  WriteDebugMessage(DEBUG_INFO, "Ftw: Write() success, (Lba:Offset)=(%lx:0x%x), Length: 0x%x\n",
                    Lba, Offset, Length);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FtwRestart(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, EFI_HANDLE FvBlockHandle) {
  FTW_DEVICE& Device = DeviceOf(This);
  if (EFI_ERROR(FtwRefreshWorkSpace(Device))) return EFI_ABORTED;
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb = nullptr;
  if (EFI_ERROR(FtwFvbFromHandle(FvBlockHandle, Fvb))) return EFI_NOT_FOUND;
  UINTN BlockSize = 0;
  const EFI_STATUS Status = Fvb->GetBlockSize(Fvb, 0, &BlockSize, nullptr);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Ftw: Restart(), Get block size - %r\n", Status);
    return EFI_ABORTED;
  }
  if (!Device.HasRecordRoom()) return EFI_ABORTED;
  if (Device.Header().State.Has(FtwHeaderFlag::Complete) ||
      Device.Record().State.Has(FtwRecordFlag::DestinationComplete)) {
    return EFI_ACCESS_DENIED;
  }
  if (!Device.Record().State.Has(FtwRecordFlag::SpareComplete)) return EFI_ABORTED;
  if (EFI_ERROR(FtwFinishRecord(Device, Fvb, BlockSize)) || EFI_ERROR(FtwEraseSpareArea(Device)))
    return EFI_ABORTED;
  WriteDebugMessage(DEBUG_INFO, "%a(): success\n", "FtwRestart");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FtwAbort(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This) {
  FTW_DEVICE& Device = DeviceOf(This);
  if (EFI_ERROR(FtwRefreshWorkSpace(Device))) return EFI_ABORTED;
  const FTW_WRITE_HEADER& Header = Device.Header();
  if (!Header.State.Has(FtwHeaderFlag::HeaderAllocated) ||
      Header.State.Has(FtwHeaderFlag::Complete)) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(FtwSetJournalBit(Device, Device.LastWriteHeader, kComplete))) return EFI_ABORTED;
  WriteDebugMessage(DEBUG_INFO, "%a(): success\n", "FtwAbort");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FtwGetLastWrite(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, EFI_GUID* CallerId,
                                  EFI_LBA* Lba, UINTN* Offset, UINTN* Length,
                                  UINTN* PrivateDataSize, void* PrivateData, BOOLEAN* Complete) {
  FTW_DEVICE& Device = DeviceOf(This);
  if (EFI_ERROR(FtwRefreshWorkSpace(Device))) return EFI_ABORTED;
  const FTW_WRITE_HEADER& Header = Device.Header();
  const bool HasRecord = Device.HasRecordRoom() && Header.NumberOfWrites != 0;
  if (HasRecord && !Header.State.Has(FtwHeaderFlag::Complete) &&
      Device.Record().State.Has(FtwRecordFlag::DestinationComplete) && Device.IsLastRecord()) {
    FtwAbort(This);
    *Complete = true;
    return EFI_NOT_FOUND;
  }
  if (!Header.State.Has(FtwHeaderFlag::HeaderAllocated) || !HasRecord) {
    *Complete = true;
    return EFI_NOT_FOUND;
  }
  if (!Device.Record().State.Has(FtwRecordFlag::SpareComplete)) {
    if (Device.IsFirstRecord()) {
      FtwAbort(This);
      *Complete = true;
      return EFI_NOT_FOUND;
    }
    Device.LastWriteRecord -= sizeof(FTW_WRITE_RECORD) + Header.PrivateDataSize;
  }
  const FTW_WRITE_RECORD& Record = Device.Record();
  *CallerId = Header.CallerId;
  *Lba = Record.Lba;
  *Offset = Record.Offset;
  *Length = Record.Length;
  *Complete = Record.State.Has(FtwRecordFlag::DestinationComplete);
  const UINTN Room = std::exchange(*PrivateDataSize, Header.PrivateDataSize);
  const EFI_STATUS Status = Room < Header.PrivateDataSize ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  if (Status == EFI_SUCCESS) CopyMem(PrivateData, &Record + 1, Header.PrivateDataSize);
  WriteDebugMessage(DEBUG_INFO, "%a(): success\n", "FtwGetLastWrite");
  return Status;
}
