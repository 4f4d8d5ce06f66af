// Commands of the SCSI block command set: INQUIRY, TEST UNIT READY, READ CAPACITY(10) and
// READ/WRITE(10). Logical blocks past 2^32 are out of their reach and are not offered.
#include "ScsiDisk.h"

#include <algorithm>

#include <Base/Address.h>
#include <Library/BlockRequest.h>
#include <Library/MemoryLib.h>

namespace {

enum : UINT8 {
  kTestUnitReady = 0x00,
  kInquiry = 0x12,
  kReadCapacity10 = 0x25,
  kRead10 = 0x28,
  kWrite10 = 0x2A,
};

enum : UINT8 {
  kSenseRecovered = 0x1,
  kSenseNotReady = 0x2,
  kSenseUnitAttention = 0x6,
  kSenseDataProtect = 0x7,
};

constexpr UINT8 kAscNotReady = 0x04;
constexpr UINT8 kAscqBecomingReady = 0x01;
constexpr UINT8 kAscMediumChanged = 0x28;
constexpr UINT8 kAscNoMedium = 0x3A;

constexpr UINT8 kStatusBusy = 0x08;
constexpr UINT8 kStatusTaskSetFull = 0x28;

constexpr UINT8 kDirectAccess = 0x00;
constexpr UINT8 kInquiryLength = 36;
constexpr UINTN kRetryStall = 1000;  // Microseconds between two tries of a command.

UINT32 BigEndian32(const UINT8* Bytes) {
  return UINT32{Bytes[0]} << 24 | UINT32{Bytes[1]} << 16 | UINT32{Bytes[2]} << 8 | Bytes[3];
}

void PutBigEndian32(UINT8* Bytes, UINT32 Value) {
  for (UINTN Index = 0; Index < 4; ++Index) Bytes[Index] = UINT8(Value >> (24 - 8 * Index));
}

}  // namespace

ScsiDisk::ScsiDisk(EFI_EXT_SCSI_PASS_THRU_PROTOCOL& PassThru, const UINT8 (&Unit)[TARGET_MAX_BYTES],
                   UINT64 UnitLun)
    : Lun(UnitLun), mPassThru(&PassThru) {
  CopyMem(Target, Unit, sizeof Target);
  constexpr auto kSelf = &ScsiDisk::BlockIo;
  BlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION,   &mMedia,
             Forward<kSelf, &ScsiDisk::Reset>, Forward<kSelf, &ScsiDisk::Read>,
             Forward<kSelf, &ScsiDisk::Write>, Forward<kSelf, &ScsiDisk::Flush>};
}

// Fixed and descriptor sense data both name a key and an additional sense code.
EFI_STATUS ScsiDisk::SenseToStatus(const UINT8* Sense, UINT8 Length, bool& Again) {
  if (Length < 4) return EFI_DEVICE_ERROR;
  const UINT8 Format = Sense[0] & 0x7F;
  UINT8 Key;
  UINT8 Code = 0;
  UINT8 Qualifier = 0;
  if (Format == 0x70 || Format == 0x71) {
    Key = Sense[2] & 0x0F;
    if (Length > 13) {
      Code = Sense[12];
      Qualifier = Sense[13];
    }
  } else if (Format == 0x72 || Format == 0x73) {
    Key = Sense[1] & 0x0F;
    Code = Sense[2];
    Qualifier = Sense[3];
  } else {
    return EFI_DEVICE_ERROR;
  }
  switch (Key) {
    case kSenseRecovered:
      return EFI_SUCCESS;
    case kSenseNotReady:
      if (Code == kAscNoMedium) return EFI_NO_MEDIA;
      Again = Code == kAscNotReady && Qualifier == kAscqBecomingReady;
      return EFI_DEVICE_ERROR;
    case kSenseUnitAttention:
      Again = Code != kAscMediumChanged || mIsSettling;
      return EFI_MEDIA_CHANGED;
    case kSenseDataProtect:
      return EFI_WRITE_PROTECTED;
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS ScsiDisk::SendOnce(Command& Request, bool& Again) {
  alignas(16) UINT8 Sense[32] = {};
  const bool IsWrite = Request.Direction == EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{
      .Timeout = kTimeout,
      .InDataBuffer = IsWrite ? nullptr : Request.Data,
      .OutDataBuffer = IsWrite ? Request.Data : nullptr,
      .SenseData = Sense,
      .Cdb = const_cast<UINT8*>(Request.Cdb),
      .InTransferLength = IsWrite ? 0 : Request.Length,
      .OutTransferLength = IsWrite ? Request.Length : 0,
      .CdbLength = Request.CdbLength,
      .DataDirection = Request.Direction,
      .SenseDataLength = sizeof Sense};
  const EFI_STATUS Status = mPassThru->PassThru(mPassThru, Target, Lun, &Packet, nullptr);
  // A pass-thru never moves more than was asked for, whatever it reports.
  Request.Length =
      std::min(Request.Length, IsWrite ? Packet.OutTransferLength : Packet.InTransferLength);
  if (Status == EFI_BAD_BUFFER_SIZE) return Status;
  if (Status == EFI_NOT_READY) {
    Again = true;
    return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status) || Packet.HostAdapterStatus != EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK) {
    return EFI_DEVICE_ERROR;
  }
  switch (Packet.TargetStatus) {
    case EFI_EXT_SCSI_STATUS_TARGET_GOOD:
      return EFI_SUCCESS;
    case EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION:
      return SenseToStatus(Sense, std::min<UINT8>(Packet.SenseDataLength, sizeof Sense), Again);
    case kStatusBusy:
    case kStatusTaskSetFull:
      Again = true;
      return EFI_DEVICE_ERROR;
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS ScsiDisk::Send(Command& Request) {
  const UINT32 Length = Request.Length;
  for (UINTN Try = 0; Try < kTries; ++Try) {
    if (Try != 0) gBS->Stall(kRetryStall);
    Request.Length = Length;
    bool Again = false;
    const EFI_STATUS Status = SendOnce(Request, Again);
    if (!Again) return Status;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS ScsiDisk::ReadCapacity() {
  const UINT8 Cdb[10] = {kReadCapacity10};
  alignas(16) UINT8 Data[8] = {};
  Command Request{Cdb, sizeof Cdb, EFI_EXT_SCSI_DATA_DIRECTION_READ, Data, sizeof Data};
  // Until the medium is known again, nothing is read from or written to it.
  mMedia.MediaPresent = false;
  RETURN_IF_ERROR(Send(Request));
  if (Request.Length < sizeof Data) return EFI_DEVICE_ERROR;
  const UINT32 BlockSize = BigEndian32(Data + 4);
  if (BlockSize == 0 || BlockSize > kMaxTransfer) return EFI_UNSUPPORTED;
  mMedia.BlockSize = BlockSize;
  mMedia.LastBlock = BigEndian32(Data);
  mMedia.MediaPresent = true;
  return EFI_SUCCESS;
}

EFI_STATUS ScsiDisk::Probe() {
  mIsSettling = true;
  const UINT8 Inquiry[6] = {kInquiry, 0, 0, 0, kInquiryLength};
  alignas(16) UINT8 Data[kInquiryLength] = {};
  Command Request{Inquiry, sizeof Inquiry, EFI_EXT_SCSI_DATA_DIRECTION_READ, Data, sizeof Data};
  EFI_STATUS Status = Send(Request);
  // Qualifier and type: a unit that is there and is a direct-access block device.
  if (EFI_ERROR(Status) || Request.Length < 2 || Data[0] != kDirectAccess) return EFI_UNSUPPORTED;

  mMedia.RemovableMedia = (Data[1] & 0x80) != 0;
  mMedia.IoAlign = mPassThru->Mode != nullptr ? mPassThru->Mode->IoAlign : 0;
  // The first command after a reset or login is answered with a unit attention.
  const UINT8 Ready[6] = {kTestUnitReady};
  Command Test{Ready, sizeof Ready, EFI_EXT_SCSI_DATA_DIRECTION_READ, nullptr, 0};
  Status = Send(Test);
  if (Status == EFI_SUCCESS) Status = ReadCapacity();
  mIsSettling = false;
  if (Status == EFI_NO_MEDIA && mMedia.RemovableMedia) return EFI_SUCCESS;
  return EFI_ERROR(Status) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS ScsiDisk::TransferBlocks(bool IsWrite, EFI_LBA Lba, UINT32 Blocks, void* Buffer,
                                    UINT32& Moved) {
  UINT8 Cdb[10] = {IsWrite ? kWrite10 : kRead10};
  PutBigEndian32(Cdb + 2, static_cast<UINT32>(Lba));
  Cdb[7] = UINT8(Blocks >> 8);
  Cdb[8] = UINT8(Blocks);
  Command Request{Cdb, sizeof Cdb,
                  IsWrite ? EFI_EXT_SCSI_DATA_DIRECTION_WRITE : EFI_EXT_SCSI_DATA_DIRECTION_READ,
                  Buffer, Blocks * mMedia.BlockSize};
  const EFI_STATUS Status = Send(Request);
  Moved = Request.Length;
  return Status;
}

// A medium change is found out on the way; the new medium is read up before the caller is told.
EFI_STATUS ScsiDisk::Transfer(bool IsWrite, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  if (!mMedia.MediaPresent) {
    if (EFI_ERROR(ReadCapacity())) return EFI_NO_MEDIA;
    ++mMedia.MediaId;
    return EFI_MEDIA_CHANGED;
  }
  RETURN_IF_ERROR(CheckBlockRequest(mMedia, MediaId, Lba, Size, Buffer));
  if (IsWrite && mMedia.ReadOnly) return EFI_WRITE_PROTECTED;
  const UINT32 BlockSize = mMedia.BlockSize;
  for (UINTN Done = 0; Done < Size;) {
    const UINT32 Most = std::min<UINT32>(mMaxTransfer / BlockSize, UINT16_MAX);
    const auto Blocks = static_cast<UINT32>(std::min<UINTN>((Size - Done) / BlockSize, Most));
    UINT32 Moved = 0;
    const EFI_STATUS Status =
        TransferBlocks(IsWrite, Lba + Done / BlockSize, Blocks, AtOffset(Buffer, Done), Moved);
    if (Status == EFI_MEDIA_CHANGED) {
      ++mMedia.MediaId;
      ReadCapacity();
      return EFI_MEDIA_CHANGED;
    }
    if (Status == EFI_WRITE_PROTECTED) mMedia.ReadOnly = true;
    // The channel takes less at a time than was asked for: the command did not run.
    if (Status == EFI_BAD_BUFFER_SIZE && Moved >= BlockSize && Moved < Blocks * BlockSize) {
      mMaxTransfer = Moved - Moved % BlockSize;
      continue;
    }
    RETURN_IF_ERROR(Status == EFI_BAD_BUFFER_SIZE ? EFI_DEVICE_ERROR : Status);
    // A short transfer counts for its whole blocks; one that moved none would never end.
    if (Moved < BlockSize) return EFI_DEVICE_ERROR;
    Done += Moved - Moved % BlockSize;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ScsiDisk::Reset(BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS ScsiDisk::Read(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  return Transfer(false, MediaId, Lba, Size, Buffer);
}

EFI_STATUS ScsiDisk::Write(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer) {
  return Transfer(true, MediaId, Lba, Size, const_cast<void*>(Buffer));
}

// Writes are not held back on this side, and the unit's own cache is its to keep.
EFI_STATUS ScsiDisk::Flush() { return EFI_SUCCESS; }
