// The service's start: find the volumes, repair the working block, finish or drop the write that a
// reset interrupted, and only then offer the protocol.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/PlatformLayoutLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiLib.h>
#include <Protocol/MmEndOfDxe.h>
#include <Support/PoolPtr.h>

#include "FtwDevice.h"

namespace {

// The entry point allocates one device whose buffer for the work space lies right behind it, notes
// the platform's addresses and registers for new flash volumes. Each volume that appears runs
// InitFtwProtocol again, until the work space and the spare area both have a volume and the
// protocol is installed. That run works out where the working block's copy lies in the spare area,
// reads the journal into the buffer, and repairs and resumes from there. The steps share the
// device through mFtwDevice and depend on their order, since each relies on fields or journal
// contents that the one before it set.
constexpr EFI_STATUS_CODE_VALUE kSoftwareAborted = EFI_SOFTWARE_DXE_BS_DRIVER | 0x6;

void* mEndOfDxeRegistration = nullptr;
void* mFvbRegistration = nullptr;

// The flag is what makes the communication handler answer with EFI_ACCESS_DENIED from then on.
EFI_STATUS EFIAPI FtwOnMmEndOfDxe(const EFI_GUID*, void*, EFI_HANDLE) {
  mEndOfDxe = true;
  return EFI_SUCCESS;
}

bool Contains(UINT64 Base, UINT64 Size, UINT64 Start, UINT64 Length) {
  // The terms only subtract, and in an order where no difference can go below zero, so a range
  // near the top of the address space cannot wrap into a match. With Base 0x1000 and Size 0x1000,
  // Start 0x1800 leaves 0x800: a Length of 0x800 fits and 0x801 does not.
  return Base <= Start && Start - Base <= Size && Length <= Size - (Start - Base);
}

// The block of a volume at Base that holds Address.
EFI_LBA BlockOf(UINT64 Base, UINT64 BlockSize, UINT64 Address) {
  // Address must not lie below Base and BlockSize must not be zero; FindVolumes checks both before
  // it places anything.
  return (Address - Base) / BlockSize;
}

EFI_STATUS PlaceWorkSpace(FTW_DEVICE& Device, MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, UINT64 Base,
                          UINT64 BlockSize) {
  Device.WorkFvb = Fvb;
  Device.FtwWorkSpaceLba = BlockOf(Base, BlockSize, Device.WorkSpaceAddress);
  Device.WorkBlockSize = BlockSize;
  Device.FtwWorkSpaceBase = Device.WorkSpaceAddress - (Base + BlockSize * Device.FtwWorkSpaceLba);
  Device.WorkSpaceSize = Device.WorkSpaceLength;
  const UINT64 Span = Device.FtwWorkSpaceBase + Device.WorkSpaceSize;
  // Rounded up to whole blocks. A work space of 0x1000 bytes at offset 0xF000 of a 0x10000 block
  // has a Span of exactly 0x10000 and takes one block.
  Device.WorkSpaceBlockCount = Span / BlockSize + (Span % BlockSize != 0 ? 1 : 0);
  // A work space of a block or more must consist of whole blocks, because PlaceWorkingBlock then
  // makes it the entire working block. A smaller one may start anywhere in a block but must end in
  // the same one.
  if (Device.WorkSpaceLength >= BlockSize) {
    if (Device.WorkSpaceAddress % BlockSize != 0 || Device.WorkSpaceLength % BlockSize != 0) {
      WriteDebugMessage(DEBUG_ERROR,
                        "Ftw: Work space address or length is not block size aligned when work "
                        "space size is larger than one block size\n");
      return EFI_NOT_FOUND;
    }
  } else if (Span > BlockSize) {
    WriteDebugMessage(DEBUG_ERROR,
                      "Ftw: The work space range should not span blocks when work space size is "
                      "less than one block size\n");
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PlaceSpareArea(FTW_DEVICE& Device, MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, UINT64 Base,
                          UINT64 BlockSize, UINT64 Blocks) {
  Device.SpareFvb = Fvb;
  Device.FtwSpareLba = BlockOf(Base, BlockSize, Device.SpareAreaAddress);
  Device.SpareBlockSize = BlockSize;
  // This division drops a remainder; the alignment test further down catches such a length.
  Device.NumberOfSpareBlock = Device.SpareAreaLength / BlockSize;
  if (Blocks < Device.FtwSpareLba + Device.NumberOfSpareBlock) {
    WriteDebugMessage(DEBUG_ERROR, "Ftw: Spare area is out of FV range\n");
    return EFI_NOT_FOUND;
  }
  // Flash is erased in whole blocks, so a spare area that shared a block with other data would
  // take that data with it. This is treated as fatal: the error is reported and the start goes no
  // further, so the caller gets no status for it.
  if (Device.SpareAreaAddress % BlockSize != 0 || Device.SpareAreaLength % BlockSize != 0) {
    WriteDebugMessage(DEBUG_ERROR, "Ftw: Spare area address or length is not block size aligned\n");
    ReportStatusCodeViaProtocol(EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED, kSoftwareAborted,
                                &kFtwOwnCallerId, nullptr);
    ASSERT_UNREACHABLE();
    for (;;) {
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS FindVolumes(FTW_DEVICE& Device) {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(FtwListFvbHandles(Handles, Count))) return EFI_NOT_FOUND;
  PoolPtr<EFI_HANDLE> Owned{Handles};
  for (UINTN Index = 0; Index < Count; ++Index) {
    MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb = nullptr;
    // A handle without a protocol ends the search, but what was found before it still counts.
    if (EFI_ERROR(FtwFvbFromHandle(Handles[Index], Fvb))) break;
    UINT32 Attributes = 0;
    EFI_PHYSICAL_ADDRESS Base = 0;
    UINTN BlockSize = 0;
    UINTN Blocks = 0;
    // The order matters: Attributes is tested only after the call that fills it succeeded, and a
    // block size of zero is turned away before anything divides by it.
    if (EFI_ERROR(Fvb->GetAttributes(Fvb, &Attributes)) ||
        (Attributes & EFI_FVB2_WRITE_STATUS) == 0 ||
        EFI_ERROR(Fvb->GetPhysicalAddress(Fvb, &Base)) ||
        EFI_ERROR(Fvb->GetBlockSize(Fvb, 0, &BlockSize, &Blocks)) || BlockSize == 0) {
      continue;
    }
    // The count is that of the blocks from block 0 on that share its size, so only this uniform
    // run is searched.
    const UINT64 Size = UINT64{BlockSize} * Blocks;
    // The first volume that contains the range wins, and a range placed by an earlier notification
    // is not placed again. The two tests are independent because one volume may hold both ranges.
    if (Device.WorkFvb == nullptr &&
        Contains(Base, Size, Device.WorkSpaceAddress, Device.WorkSpaceLength)) {
      if (EFI_ERROR(PlaceWorkSpace(Device, Fvb, Base, BlockSize))) {
        ASSERT_UNREACHABLE();
        return EFI_NOT_FOUND;
      }
    }
    if (Device.SpareFvb == nullptr &&
        Contains(Base, Size, Device.SpareAreaAddress, Device.SpareAreaLength)) {
      if (EFI_ERROR(PlaceSpareArea(Device, Fvb, Base, BlockSize, Blocks))) {
        ASSERT_UNREACHABLE();
        return EFI_NOT_FOUND;
      }
    }
  }
  // Success does not mean that both ranges were found; InitFtwProtocol looks at the two volume
  // pointers for that.
  return EFI_SUCCESS;
}

void PlaceWorkingBlock(FTW_DEVICE& Device) {
  if (Device.WorkSpaceSize >= Device.WorkBlockSize) {
    Device.NumberOfWorkBlock = Device.WorkSpaceBlockCount;
  } else {
    // As many blocks before the work space as the spare area can hold a copy of.
    Device.NumberOfWorkBlock = Device.FtwWorkSpaceLba + Device.WorkSpaceBlockCount;
    // With the work space in block 3 of 0x10000 blocks and a spare area of 0x20000 bytes, the
    // count starts at 4 and falls to 2.
    while (Device.NumberOfWorkBlock * Device.WorkBlockSize > Device.SpareAreaLength)
      --Device.NumberOfWorkBlock;
  }
  // Blocks were dropped from the front, so the working block still ends with the last block of the
  // work space: 3 + 1 - 2 gives block 2 in that example.
  Device.FtwWorkBlockLba =
      Device.FtwWorkSpaceLba + Device.WorkSpaceBlockCount - Device.NumberOfWorkBlock;
  WriteDebugMessage(DEBUG_INFO, "Ftw: NumberOfWorkBlock - 0x%x, FtwWorkBlockLba - 0x%lx\n",
                    Device.NumberOfWorkBlock, Device.FtwWorkBlockLba);
  // The position of the work space inside the working block is also its position inside the copy
  // at the start of the spare area. It is split by the spare area's own block size, which may
  // differ: (3 - 2) * 0x10000 + 0xF000 is 0x1F000, thus block 1, offset 0xF000.
  const UINT64 Position = (Device.FtwWorkSpaceLba - Device.FtwWorkBlockLba) * Device.WorkBlockSize +
                          Device.FtwWorkSpaceBase;
  Device.WorkSpaceLbaInSpare = Position / Device.SpareBlockSize;
  Device.WorkSpaceBaseInSpare = Position % Device.SpareBlockSize;
  WriteDebugMessage(DEBUG_INFO, "Ftw: WorkSpaceLbaInSpare - 0x%lx, WorkSpaceBaseInSpare - 0x%x\n",
                    Device.WorkSpaceLbaInSpare, Device.WorkSpaceBaseInSpare);
}

void RepairWorkingBlock(FTW_DEVICE& Device) {
  if (FtwIsWorkSpaceValid(&Device.BlockHeader())) return;
  // The copy is read over the invalid contents of the buffer, so the second validity test judges
  // the spare area.
  ASSERT_SUCCEEDS(FtwReadSpan(Device.SpareFvb, Device.SpareBlockSize,
                              Device.FtwSpareLba + Device.WorkSpaceLbaInSpare,
                              Device.WorkSpaceBaseInSpare, Device.WorkSpaceSize, Device.WorkSpace));
  // A valid copy in the spare area means that a rewrite of the working block was cut short, so it
  // is finished from the copy.
  if (FtwIsWorkSpaceValid(&Device.BlockHeader())) {
    const EFI_STATUS Status = FtwCopySpareToWorkingBlock(Device);
    WriteDebugMessage(DEBUG_INFO, "Ftw: Restart working block update in %a() - %r\n",
                      "InitFtwProtocol", Status);
    // The status is dropped because a journal without an open write is no failure here. The buffer
    // is then read again to match the flash.
    FtwAbort(&Device.Protocol);
    ASSERT_SUCCEEDS(FtwRefreshWorkSpace(Device));
    return;
  }
  WriteDebugMessage(DEBUG_INFO, "Ftw: Both working and spare blocks are invalid, init workspace\n");
  // Everything behind the header must read as erased, since that is how a free slot is recognised.
  // The new journal is built in the buffer first and reaches the flash through the compaction.
  SetMem(Device.WorkSpace, Device.WorkSpaceSize, kErasedFlashByte);
  CopyMem(Device.WorkSpace, &mExpectedHeader, sizeof mExpectedHeader);
  ASSERT_SUCCEEDS(FtwCompactWorkSpace(Device, false));
}

// The end of the last header's records, or its own position when it is a free slot.
UINTN EndOfLastHeader(const FTW_DEVICE& Device) {
  if (Device.WorkSpace[Device.LastWriteHeader] == kErasedFlashByte) return Device.LastWriteHeader;
  const UINT64 Size = FtwTotalSize(Device.Header());
  // A torn header can claim more than the work space holds. Its end is then the end of the work
  // space, which keeps the caller's subspan in range.
  return FitsWithin(Device.LastWriteHeader, Size, Device.WorkSpaceSize)
             ? Device.LastWriteHeader + Size
             : Device.WorkSpaceSize;
}

void ResumeLastWrite(FTW_DEVICE& Device) {
  // The room is checked first, so that a header with an impossible size never leads to a read of a
  // record outside the buffer.
  const auto HasRecord = [&] { return Device.HasRecordRoom() && Device.Header().NumberOfWrites; };
  // The first record never finished staging, so its target has not been touched and the whole
  // series can be dropped.
  if (HasRecord() && Device.Header().State.Has(FtwHeaderFlag::HeaderAllocated) &&
      !Device.Record().State.Has(FtwRecordFlag::SpareComplete) && Device.IsFirstRecord()) {
    WriteDebugMessage(DEBUG_ERROR, "Ftw: Init.. find first record not SpareCompleted, abort()\n");
    FtwAbort(&Device.Protocol);
  }
  // The last record's data is already in place and only the header's completion mark is missing,
  // so closing the series is enough.
  if (HasRecord() && !Device.Header().State.Has(FtwHeaderFlag::Complete) &&
      Device.Record().State.Has(FtwRecordFlag::DestinationComplete) && Device.IsLastRecord()) {
    WriteDebugMessage(DEBUG_ERROR,
                      "Ftw: Init.. find last record completed but header not, abort()\n");
    FtwAbort(&Device.Protocol);
  }
  // Each abort read the journal again, so the header and record are current here.
  if (!IsErasedFlash(Device.Journal().subspan(EndOfLastHeader(Device)))) {
    ASSERT_SUCCEEDS(FtwCompactWorkSpace(Device, true));
  }
  // Past this point the spare area holds complete staged data, and the target may be half written.
  if (!HasRecord() || Device.Header().State.Has(FtwHeaderFlag::Complete) ||
      !Device.Record().State.Has(FtwRecordFlag::SpareComplete)) {
    return;
  }
  if (Device.Record().State.Has(FtwRecordFlag::BootBlockUpdated)) {
    const EFI_STATUS Status = FtwCopySpareToBootBlock(Device);
    WriteDebugMessage(DEBUG_ERROR, "Ftw: Restart boot block update - %r\n", Status);
    ASSERT_EFI_ERROR(Status);
  } else {
    // The offset counts from the spare area. For a target below it, the unsigned sum wraps round
    // to the right address.
    const UINT64 Target = Device.SpareAreaAddress + Device.Record().RelativeOffset;
    if (EFI_HANDLE Volume = FtwFvbByAddress(Target)) {
      const EFI_STATUS Status = FtwRestart(&Device.Protocol, Volume);
      WriteDebugMessage(DEBUG_ERROR, "Ftw: Restart last write - %r\n", Status);
      ASSERT_EFI_ERROR(Status);
    }
  }
  // The series is closed even when no volume was found at the target, so the next start does not
  // meet it again.
  FtwAbort(&Device.Protocol);
}

void InstallService(FTW_DEVICE& Device) {
  Device.Protocol = {FtwGetMaxBlockSize, FtwAllocate, FtwWrite,
                     FtwRestart,         FtwAbort,    FtwGetLastWrite};
  // The interface is the table inside the device itself, so the device has to stay allocated for
  // as long as the service runs.
  ASSERT_SUCCEEDS(gMmst->MmInstallProtocolInterface(&Device.Handle,
                                                    &MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid,
                                                    EFI_NATIVE_INTERFACE, &Device.Protocol));
  EFI_HANDLE Dispatch = nullptr;
  ASSERT_SUCCEEDS(gMmst->MmiHandlerRegister(SmmFtwHandler, &MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid,
                                            &Dispatch));
  EFI_HANDLE Marker = nullptr;
  // Drivers outside MM can only learn from this that the service is up; the interface is null, and
  // their requests go through the handler.
  ASSERT_SUCCEEDS(gBS->InstallProtocolInterface(&Marker, &MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid,
                                                EFI_NATIVE_INTERFACE, nullptr));
}

}  // namespace

EFI_STATUS EFIAPI InitFtwProtocol(const EFI_GUID*, void*, EFI_HANDLE) {
  void* Installed = nullptr;
  // Volumes that appear after the service is installed must not run the setup a second time.
  if (gMmst->MmLocateProtocol(&MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid, nullptr, &Installed) ==
      EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  FTW_DEVICE& Device = *mFtwDevice;
  // A volume found so far stays in the device, and the next notification goes on looking for the
  // other.
  if (EFI_ERROR(FindVolumes(Device)) || Device.WorkFvb == nullptr || Device.SpareFvb == nullptr ||
      Device.FtwWorkSpaceLba == kFtwUnknownLba || Device.FtwSpareLba == kFtwUnknownLba) {
    return EFI_NOT_FOUND;
  }
  WriteDebugMessage(
      DEBUG_INFO, "Ftw: FtwWorkSpaceLba - 0x%lx, WorkBlockSize  - 0x%x, FtwWorkSpaceBase - 0x%x\n",
      Device.FtwWorkSpaceLba, Device.WorkBlockSize, Device.FtwWorkSpaceBase);
  WriteDebugMessage(DEBUG_INFO, "Ftw: FtwSpareLba     - 0x%lx, SpareBlockSize - 0x%x\n",
                    Device.FtwSpareLba, Device.SpareBlockSize);
  PlaceWorkingBlock(Device);
  Device.WorkSpace = reinterpret_cast<UINT8*>(&Device + 1);
  Device.LastWriteHeader = sizeof(FTW_WORKING_BLOCK_HEADER);
  Device.LastWriteRecord = Device.LastWriteHeader + sizeof(FTW_WRITE_HEADER);
  // The validity checks and a newly started journal both need the expected header, so it comes
  // before the first read of the flash.
  InitializeExpectedHeader();
  // The members find the device through the protocol, which is filled before it is installed.
  Device.Protocol = {FtwGetMaxBlockSize, FtwAllocate, FtwWrite,
                     FtwRestart,         FtwAbort,    FtwGetLastWrite};
  ASSERT_SUCCEEDS(FtwRefreshWorkSpace(Device));
  RepairWorkingBlock(Device);
  ResumeLastWrite(Device);
  InstallService(Device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FtwMmInitialize(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The zeroed memory leaves both volume pointers null, which FindVolumes takes as not placed yet.
  auto* Device = static_cast<FTW_DEVICE*>(
      AllocZeroPool(sizeof(FTW_DEVICE) + PlatformLayout().WorkingBlock.Size));
  if (Device == nullptr) return EFI_OUT_OF_RESOURCES;
  Device->Signature = kFtwDeviceSignature;
  Device->WorkSpaceAddress = PlatformLayout().WorkingBlock.Base;
  Device->SpareAreaAddress = PlatformLayout().SpareArea.Base;
  Device->WorkSpaceLength = PlatformLayout().WorkingBlock.Size;
  Device->SpareAreaLength = PlatformLayout().SpareArea.Size;
  // Zero is a valid block number, so the unknown state needs a value of its own.
  Device->FtwWorkSpaceLba = kFtwUnknownLba;
  Device->FtwSpareLba = kFtwUnknownLba;
  // Set before the registrations, because InitFtwProtocol reaches the device through this pointer.
  mFtwDevice = Device;
  mEndOfDxe = false;

  ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&kMmEndOfDxeProtocolGuid, FtwOnMmEndOfDxe,
                                                  &mEndOfDxeRegistration));
  ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid,
                                                  InitFtwProtocol, &mFvbRegistration));
  // Volumes installed before the registration bring no notification, so they are looked for once
  // here. The status is ignored, as the missing volume may still come.
  InitFtwProtocol(nullptr, nullptr, nullptr);
  return EFI_SUCCESS;
}
