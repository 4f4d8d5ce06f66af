// The journal on flash: its header, its flags, and the copies out of the spare area.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/MmSwapAddressRange.h>
#include <Support/PoolPtr.h>

#include "FtwDevice.h"

FTW_DEVICE* mFtwDevice = nullptr;
bool mEndOfDxe = false;
FTW_WORKING_BLOCK_HEADER mExpectedHeader{};

namespace {

constexpr UINT64 kWriteQueueSize = 0xFE0;

// Where the block header's state byte lies in the work space, and so in its copies.
constexpr UINTN kBlockStateOffset = offsetof(FTW_WORKING_BLOCK_HEADER, State);

void NormalizePosition(UINTN BlockSize, EFI_LBA& Lba, UINTN& Offset) {
  Lba += Offset / BlockSize;
  Offset %= BlockSize;
}

// Writes Length bytes from Buffer across the blocks from Lba on, a block at a time.
EFI_STATUS WriteBlocks(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, EFI_LBA Lba, UINTN BlockSize,
                       const UINT8* Buffer, UINTN Length) {
  for (UINTN Done = 0; Done < Length; Done += BlockSize, ++Lba) {
    UINTN Size = std::min(BlockSize, Length - Done);
    const EFI_STATUS Status = Fvb->Write(Fvb, Lba, 0, &Size, Buffer + Done);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR, "Ftw: FVB Write block - %r\n", Status);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadBlocks(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, EFI_LBA Lba, UINTN BlockSize,
                      UINT8* Buffer, UINTN Length) {
  for (UINTN Done = 0; Done < Length; Done += BlockSize, ++Lba) {
    UINTN Size = std::min(BlockSize, Length - Done);
    if (EFI_ERROR(Fvb->Read(Fvb, Lba, 0, &Size, Buffer + Done))) return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadSpareArea(FTW_DEVICE& Device, UINT8* Buffer) {
  return ReadBlocks(Device.SpareFvb, Device.FtwSpareLba, Device.SpareBlockSize, Buffer,
                    Device.SpareAreaLength);
}

EFI_STATUS WriteSpareArea(FTW_DEVICE& Device, const UINT8* Buffer, UINTN Length) {
  return WriteBlocks(Device.SpareFvb, Device.FtwSpareLba, Device.SpareBlockSize, Buffer, Length);
}

// Sets a flag of the work space's copy in the spare area.
EFI_STATUS SetSpareCopyBit(FTW_DEVICE& Device, UINTN Position, UINT8 Bit) {
  return FtwSetStateBit(Device.SpareFvb, Device.SpareBlockSize,
                        Device.FtwSpareLba + Device.WorkSpaceLbaInSpare,
                        Device.WorkSpaceBaseInSpare + Position, Bit);
}

EFI_STATUS FindLastWrite(FTW_DEVICE& Device) {
  const EFI_STATUS Status = FtwFindLastWriteHeader(Device.Journal(), Device.LastWriteHeader);
  const auto Record = FtwFindLastWriteRecord(Device.Journal(), Device.LastWriteHeader);
  Device.LastWriteRecord = Record.value_or(Device.LastWriteHeader + sizeof(FTW_WRITE_HEADER));
  return Status;
}

EFI_STATUS ReadWorkSpace(FTW_DEVICE& Device) {
  SetMem(Device.WorkSpace, Device.WorkSpaceSize, kErasedFlashByte);
  return FtwReadSpan(Device.WorkFvb, Device.WorkBlockSize, Device.FtwWorkSpaceLba,
                     Device.FtwWorkSpaceBase, Device.WorkSpaceSize, Device.WorkSpace);
}

// What the last write keeps when the journal is compacted: the header with all its records.
UINTN PreservedSize(const FTW_DEVICE& Device) {
  const auto Header = ByteReader{Device.Journal()}.ReadAt<FTW_WRITE_HEADER>(Device.LastWriteHeader);
  if (!Header || !Header->State.Has(FtwHeaderFlag::HeaderAllocated) ||
      Header->State.Has(FtwHeaderFlag::Complete)) {
    return 0;
  }
  const UINT64 Size = FtwTotalSize(*Header);
  const UINTN Room = Device.WorkSpaceSize - sizeof(FTW_WORKING_BLOCK_HEADER);
  return FitsWithin(Device.LastWriteHeader, Size, Device.WorkSpaceSize) && Size <= Room ? Size : 0;
}

}  // namespace

FTW_DEVICE& DeviceOf(const MM_FAULT_TOLERANT_WRITE_PROTOCOL* This) {
  auto* Device = reinterpret_cast<FTW_DEVICE*>(ToAddress(This) - offsetof(FTW_DEVICE, Protocol));
  ASSERT_TEXT(Device->Signature == kFtwDeviceSignature, "CR has Bad Signature");
  return *Device;
}

void InitializeExpectedHeader() {
  if (mExpectedHeader.Signature == gCorvatWorkingBlockSignatureGuid) return;
  SetMem(&mExpectedHeader, sizeof mExpectedHeader, kErasedFlashByte);
  mExpectedHeader.Signature = gCorvatWorkingBlockSignatureGuid;
  mExpectedHeader.WriteQueueSize = kWriteQueueSize;
  UINT32 Crc = 0;
  ASSERT_SUCCEEDS(gBS->CalculateCrc32(&mExpectedHeader, sizeof mExpectedHeader, &Crc));
  mExpectedHeader.Crc = Crc;
  mExpectedHeader.State.Set(FtwBlockFlag::WorkingBlockValid);
}

bool FtwIsWorkSpaceValid(const FTW_WORKING_BLOCK_HEADER* Header) {
  return Header != nullptr && CompareMem(Header, &mExpectedHeader, sizeof mExpectedHeader) == 0;
}

EFI_STATUS FtwReadSpan(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, UINTN BlockSize, EFI_LBA Lba,
                       UINTN Offset, UINTN Length, void* Buffer) {
  NormalizePosition(BlockSize, Lba, Offset);
  for (auto* Next = static_cast<UINT8*>(Buffer); Length > 0; ++Lba, Offset = 0) {
    UINTN Chunk = std::min(Length, BlockSize - Offset);
    if (EFI_ERROR(Fvb->Read(Fvb, Lba, Offset, &Chunk, Next))) return EFI_ABORTED;
    Next += Chunk;
    Length -= Chunk;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FtwWriteSpan(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, UINTN BlockSize, EFI_LBA Lba,
                        UINTN Offset, UINTN Length, const void* Buffer) {
  NormalizePosition(BlockSize, Lba, Offset);
  for (const auto* Next = static_cast<const UINT8*>(Buffer); Length > 0; ++Lba, Offset = 0) {
    UINTN Chunk = std::min(Length, BlockSize - Offset);
    if (EFI_ERROR(Fvb->Write(Fvb, Lba, Offset, &Chunk, Next))) return EFI_ABORTED;
    Next += Chunk;
    Length -= Chunk;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FtwSetStateBit(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, UINTN BlockSize, EFI_LBA Lba,
                          UINTN Offset, UINT8 Bit) {
  NormalizePosition(BlockSize, Lba, Offset);
  UINT8 State = 0;
  UINTN Size = sizeof State;
  if (EFI_ERROR(Fvb->Read(Fvb, Lba, Offset, &Size, &State))) return EFI_ABORTED;
  State &= static_cast<UINT8>(~Bit);
  return Fvb->Write(Fvb, Lba, Offset, &Size, &State);
}

EFI_STATUS FtwSetJournalBitOnFlash(FTW_DEVICE& Device, UINTN Position, UINT8 Bit) {
  return FtwSetStateBit(Device.WorkFvb, Device.WorkBlockSize, Device.FtwWorkSpaceLba,
                        Device.FtwWorkSpaceBase + Position, Bit);
}

EFI_STATUS FtwSetJournalBit(FTW_DEVICE& Device, UINTN Position, UINT8 Bit) {
  RETURN_IF_ERROR(FtwSetJournalBitOnFlash(Device, Position, Bit));
  Device.WorkSpace[Position] &= static_cast<UINT8>(~Bit);
  return EFI_SUCCESS;
}

EFI_STATUS FtwRefreshWorkSpace(FTW_DEVICE& Device) {
  if (EFI_ERROR(ReadWorkSpace(Device))) return EFI_ABORTED;
  const EFI_STATUS Walk = FindLastWrite(Device);
  const UINTN Remaining = Device.WorkSpaceSize - Device.LastWriteHeader;
  WriteDebugMessage(DEBUG_INFO, "Ftw: Remaining work space size - %x\n", Remaining);
  if (EFI_ERROR(Walk) || Remaining < sizeof(FTW_WRITE_HEADER) + sizeof(FTW_WRITE_RECORD)) {
    const EFI_STATUS Status = FtwCompactWorkSpace(Device, true);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR, "Ftw: Reclaim workspace - %r\n", Status);
      return EFI_ABORTED;
    }
    if (EFI_ERROR(ReadWorkSpace(Device)) || EFI_ERROR(FindLastWrite(Device))) return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FtwEraseSpareArea(FTW_DEVICE& Device) {
  return Device.SpareFvb->EraseBlocks(Device.SpareFvb, EFI_LBA{Device.FtwSpareLba},
                                      UINT64{Device.NumberOfSpareBlock}, EFI_LBA_LIST_TERMINATOR);
}

EFI_STATUS FtwCopySpareToWorkingBlock(FTW_DEVICE& Device) {
  PoolPtr<UINT8> Buffer{static_cast<UINT8*>(AllocPool(Device.SpareAreaLength))};
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  // The copy is valid before the working block is marked invalid, so that one of them always is.
  SetSpareCopyBit(Device, kBlockStateOffset, static_cast<UINT8>(FtwBlockFlag::WorkingBlockValid));
  RETURN_IF_ERROR(ReadSpareArea(Device, Buffer.Get()));

  const UINTN CopyOffset =
      Device.WorkSpaceLbaInSpare * Device.SpareBlockSize + Device.WorkSpaceBaseInSpare;
  CopyMem(Buffer.Get() + CopyOffset, &mExpectedHeader, sizeof mExpectedHeader);
  Buffer[CopyOffset + kBlockStateOffset] = kErasedFlashByte;

  const auto Invalid = static_cast<UINT8>(FtwBlockFlag::WorkingBlockInvalid);
  if (EFI_ERROR(FtwSetJournalBit(Device, kBlockStateOffset, Invalid))) return EFI_ABORTED;
  if (EFI_ERROR(Device.WorkFvb->EraseBlocks(Device.WorkFvb, EFI_LBA{Device.FtwWorkBlockLba},
                                            UINT64{Device.NumberOfWorkBlock},
                                            EFI_LBA_LIST_TERMINATOR))) {
    return EFI_ABORTED;
  }
  RETURN_IF_ERROR(WriteBlocks(Device.WorkFvb, Device.FtwWorkBlockLba, Device.WorkBlockSize,
                              Buffer.Get(), Device.NumberOfWorkBlock * Device.WorkBlockSize));
  Buffer.Reset();
  const auto Valid = static_cast<UINT8>(FtwBlockFlag::WorkingBlockValid);
  if (EFI_ERROR(FtwSetJournalBitOnFlash(Device, kBlockStateOffset, Valid))) return EFI_ABORTED;
  Device.WorkSpace[kBlockStateOffset] = mExpectedHeader.State.Bits;
  return EFI_SUCCESS;
}

EFI_STATUS FtwCompactWorkSpace(FTW_DEVICE& Device, bool PreserveRecord) {
  WriteDebugMessage(DEBUG_INFO, "Ftw: start to reclaim work space\n");
  const UINTN BlockBytes = Device.NumberOfWorkBlock * Device.WorkBlockSize;
  PoolPtr<UINT8> Block{static_cast<UINT8*>(AllocZeroPool(BlockBytes))};
  if (!Block) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(ReadBlocks(Device.WorkFvb, Device.FtwWorkBlockLba, Device.WorkBlockSize,
                           Block.Get(), BlockBytes))) {
    return EFI_ABORTED;
  }

  UINT8* const NewSpace = Block.Get() +
                          (Device.FtwWorkSpaceLba - Device.FtwWorkBlockLba) * Device.WorkBlockSize +
                          Device.FtwWorkSpaceBase;
  SetMem(NewSpace, Device.WorkSpaceSize, kErasedFlashByte);
  CopyMem(NewSpace, &Device.BlockHeader(), sizeof(FTW_WORKING_BLOCK_HEADER));
  if (PreserveRecord) {
    // A header torn by a power cut may claim more than the work space holds: it is dropped.
    UINTN Last = 0;
    if (!EFI_ERROR(FtwFindLastWriteHeader(Device.Journal(), Last))) {
      Device.LastWriteHeader = Last;
      if (const UINTN Size = PreservedSize(Device)) {
        CopyMem(NewSpace + sizeof(FTW_WORKING_BLOCK_HEADER), Device.WorkSpace + Last, Size);
      }
    }
  }
  CopyMem(Device.WorkSpace, NewSpace, Device.WorkSpaceSize);
  FindLastWrite(Device);
  NewSpace[kBlockStateOffset] = kErasedFlashByte;

  PoolPtr<UINT8> Kept{static_cast<UINT8*>(AllocPool(Device.SpareAreaLength))};
  if (!Kept) return EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(ReadSpareArea(Device, Kept.Get()))) return EFI_ABORTED;
  if (EFI_ERROR(FtwEraseSpareArea(Device)) ||
      EFI_ERROR(WriteSpareArea(Device, Block.Get(), BlockBytes))) {
    return EFI_ABORTED;
  }
  Block.Reset();

  const auto Valid = static_cast<UINT8>(FtwBlockFlag::WorkingBlockValid);
  const auto Invalid = static_cast<UINT8>(FtwBlockFlag::WorkingBlockInvalid);
  if (EFI_ERROR(SetSpareCopyBit(Device, kBlockStateOffset, Valid)) ||
      EFI_ERROR(FtwSetJournalBit(Device, kBlockStateOffset, Invalid))) {
    return EFI_ABORTED;
  }
  RETURN_IF_ERROR(FtwCopySpareToWorkingBlock(Device));
  if (EFI_ERROR(FtwEraseSpareArea(Device)) ||
      EFI_ERROR(WriteSpareArea(Device, Kept.Get(), Device.SpareAreaLength))) {
    return EFI_ABORTED;
  }
  WriteDebugMessage(DEBUG_INFO, "Ftw: reclaim work space successfully\n");
  return EFI_SUCCESS;
}

namespace {

// The chipset's switch between the boot block and its backup. No component of the system provides
// it; a platform with a top-swapped boot block would.
MM_SWAP_ADDRESS_RANGE_PROTOCOL* LocateSwapAddressRange(EFI_STATUS& Status) {
  void* Swap = nullptr;
  Status = gMmst->MmLocateProtocol(&MM_SWAP_ADDRESS_RANGE_PROTOCOL::kGuid, nullptr, &Swap);
  return EFI_ERROR(Status) ? nullptr : static_cast<MM_SWAP_ADDRESS_RANGE_PROTOCOL*>(Swap);
}

MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* FvbAt(EFI_PHYSICAL_ADDRESS Address) {
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb = nullptr;
  const EFI_HANDLE Handle = FtwFvbByAddress(Address);
  return Handle != nullptr && !EFI_ERROR(FtwFvbFromHandle(Handle, Fvb)) ? Fvb : nullptr;
}

}  // namespace

// While the switch is set the backup is in the boot block's place, so a power cut between the two
// copies leaves a whole boot block in use.
EFI_STATUS FtwCopySpareToBootBlock(FTW_DEVICE& Device) {
  EFI_STATUS Status = EFI_SUCCESS;
  MM_SWAP_ADDRESS_RANGE_PROTOCOL* const Swap = LocateSwapAddressRange(Status);
  if (Swap == nullptr) return Status;
  PoolPtr<UINT8> Buffer{static_cast<UINT8*>(AllocPool(Device.SpareAreaLength))};
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  BOOLEAN Swapped = false;
  Status = Swap->GetSwapState(Swap, &Swapped);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Ftw: Get Top Swapped status - %r\n", Status);
    return EFI_ABORTED;
  }
  if (Swapped) {
    MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* const Boot =
        FvbAt(Device.SpareAreaAddress + Device.SpareAreaLength);
    if (Boot == nullptr || EFI_ERROR(FtwReadSpan(Boot, Device.SpareBlockSize, 0, 0,
                                                 Device.SpareAreaLength, Buffer.Get()))) {
      return EFI_ABORTED;
    }
  } else {
    if (EFI_ERROR(ReadSpareArea(Device, Buffer.Get()))) return EFI_ABORTED;
    RETURN_IF_ERROR(Swap->SetSwapState(Swap, true));
  }
  if (EFI_ERROR(FtwEraseSpareArea(Device))) return EFI_ABORTED;
  Status = WriteSpareArea(Device, Buffer.Get(), Device.SpareAreaLength);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Ftw: FVB Write boot block - %r\n", Status);
    return Status;
  }
  Buffer.Reset();
  return Swap->SetSwapState(Swap, false);
}

bool FtwIsBootBlock(FTW_DEVICE&, MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb) {
  EFI_STATUS Status = EFI_SUCCESS;
  MM_SWAP_ADDRESS_RANGE_PROTOCOL* const Swap = LocateSwapAddressRange(Status);
  EFI_PHYSICAL_ADDRESS BootBase = 0, BackupBase = 0;
  UINTN BootSize = 0, BackupSize = 0;
  BOOLEAN Swapped = false;
  if (Swap == nullptr ||
      EFI_ERROR(Swap->GetRangeLocation(Swap, &BootBase, &BootSize, &BackupBase, &BackupSize)) ||
      EFI_ERROR(Swap->GetSwapState(Swap, &Swapped))) {
    return false;
  }
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* const Boot = FvbAt(Swapped ? BackupBase : BootBase);
  return Boot != nullptr && Boot == Fvb;
}

namespace {

EFI_STATUS CopySpareToTarget(FTW_DEVICE& Device, MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb,
                             EFI_LBA Lba, UINTN BlockSize, UINTN Blocks) {
  if (Fvb == nullptr) return EFI_ABORTED;
  PoolPtr<UINT8> Buffer{static_cast<UINT8*>(AllocPool(Device.SpareAreaLength))};
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(ReadSpareArea(Device, Buffer.Get()));
  RETURN_IF_ERROR(Fvb->EraseBlocks(Fvb, EFI_LBA{Lba}, UINT64{Blocks}, EFI_LBA_LIST_TERMINATOR));
  return WriteBlocks(Fvb, Lba, BlockSize, Buffer.Get(), Blocks * BlockSize);
}

}  // namespace

EFI_STATUS FtwFinishRecord(FTW_DEVICE& Device, MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb,
                           UINTN BlockSize) {
  const UINTN RecordPosition = Device.LastWriteRecord;
  const FTW_WRITE_RECORD& Record = Device.Record();
  EFI_STATUS Status = EFI_SUCCESS;
  if (Fvb == Device.WorkFvb && Device.FtwWorkBlockLba <= Record.Lba &&
      Record.Lba <= Device.FtwWorkSpaceLba) {
    // The staged copy is the new working block, so it must know that this record is staged too.
    Status =
        SetSpareCopyBit(Device, RecordPosition, static_cast<UINT8>(FtwRecordFlag::SpareComplete));
    if (!EFI_ERROR(Status)) Status = FtwCopySpareToWorkingBlock(Device);
  } else if (FtwIsBootBlock(Device, Fvb)) {
    Status = FtwCopySpareToBootBlock(Device);
  } else {
    const UINT64 End = Record.Offset + Record.Length;
    const UINTN Blocks = End / BlockSize + (End % BlockSize != 0 ? 1 : 0);
    Status = CopySpareToTarget(Device, Fvb, Record.Lba, BlockSize, Blocks);
  }
  if (EFI_ERROR(Status)) return EFI_ABORTED;

  if (EFI_ERROR(FtwSetJournalBit(Device, RecordPosition,
                                 static_cast<UINT8>(FtwRecordFlag::DestinationComplete)))) {
    return EFI_ABORTED;
  }
  if (Device.IsLastRecord()) {
    const auto Complete = static_cast<UINT8>(FtwHeaderFlag::Complete);
    Status = FtwSetJournalBitOnFlash(Device, Device.LastWriteHeader, Complete);
    Device.Header().State.Set(FtwHeaderFlag::Complete);
    if (EFI_ERROR(Status)) return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FtwFvbFromHandle(EFI_HANDLE Handle, MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*& Fvb) {
  return gMmst->MmHandleProtocol(Handle, &MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid,
                                 reinterpret_cast<void**>(&Fvb));
}

EFI_STATUS FtwListFvbHandles(EFI_HANDLE*& Handles, UINTN& Count) {
  UINTN Size = 0;
  Handles = nullptr;
  EFI_STATUS Status = gMmst->MmLocateHandle(ByProtocol, &MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid,
                                            nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_NOT_FOUND;
  Handles = static_cast<EFI_HANDLE*>(AllocPool(Size));
  if (Handles == nullptr) return EFI_OUT_OF_RESOURCES;
  Status = gMmst->MmLocateHandle(ByProtocol, &MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid, nullptr,
                                 &Size, Handles);
  if (EFI_ERROR(Status)) {
    ReleasePool(Handles);
    Handles = nullptr;
    return EFI_NOT_FOUND;
  }
  Count = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

namespace {

// Calls Visit with each volume until it returns true, and returns that volume's handle.
template <typename Visitor>
EFI_HANDLE FindFvb(Visitor Visit) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(FtwListFvbHandles(Handles, Count))) return nullptr;
  PoolPtr<EFI_HANDLE> Owned{Handles};
  for (UINTN Index = 0; Index < Count; ++Index) {
    MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb = nullptr;
    if (EFI_ERROR(FtwFvbFromHandle(Handles[Index], Fvb))) break;
    if (Visit(*Fvb)) return Handles[Index];
  }
  return nullptr;
}

}  // namespace

EFI_HANDLE FtwFvbByAddress(EFI_PHYSICAL_ADDRESS Address) {
  return FindFvb([&](MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb) {
    EFI_PHYSICAL_ADDRESS Base = 0;
    UINTN BlockSize = 0;
    UINTN Blocks = 0;
    return !EFI_ERROR(Fvb.GetPhysicalAddress(&Fvb, &Base)) &&
           !EFI_ERROR(Fvb.GetBlockSize(&Fvb, 0, &BlockSize, &Blocks)) && Address >= Base &&
           Address - Base < UINT64{BlockSize} * Blocks;
  });
}

EFI_STATUS FindFvbByAddressAndAttributes(EFI_PHYSICAL_ADDRESS Address, UINT32 Attributes,
                                         EFI_HANDLE& Handle) {
  Handle = FindFvb([&](MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb) {
    EFI_PHYSICAL_ADDRESS Base = 0;
    UINT32 Current = 0;
    return !EFI_ERROR(Fvb.GetPhysicalAddress(&Fvb, &Base)) && Base == Address &&
           !EFI_ERROR(Fvb.GetAttributes(&Fvb, &Current)) && Current == Attributes;
  });
  return Handle == nullptr ? EFI_ABORTED : EFI_SUCCESS;
}
