// The fault-tolerant write service's state, and the steps that its members and its start share.
//
// A write stages the new contents of its blocks in the spare area, journals each step in the work
// space and only then rewrites its target, so that a reset at any point leaves the old contents or,
// after the next start, the new. The journal on flash is the state: WorkSpace is a copy of it that
// every member reads again first. Positions in the journal are offsets into that copy.
#pragma once

#include <Guid/FtwJournal.h>
#include <Library/FtwJournalView.h>
#include <Protocol/MmFaultTolerantWrite.h>
#include <Protocol/MmFirmwareVolumeBlock.h>
#include <Uefi/SystemTable.h>

inline constexpr UINT64 kFtwDeviceSignature = MakeSignature("FTWD");
inline constexpr EFI_LBA kFtwUnknownLba = UINT64_MAX;
// The caller of writes for which nobody called Allocate.
inline constexpr EFI_GUID kFtwOwnCallerId = "470CB248-E8AC-473C-BB4F-81069A1FE6FD"_guid;

struct FTW_DEVICE {
  UINT64 Signature;
  EFI_HANDLE Handle;
  MM_FAULT_TOLERANT_WRITE_PROTOCOL Protocol;
  EFI_PHYSICAL_ADDRESS WorkSpaceAddress;
  EFI_PHYSICAL_ADDRESS SpareAreaAddress;
  UINT64 WorkSpaceLength;
  UINT64 WorkSpaceBlockCount;
  UINT64 WorkBlockSize;
  UINT64 SpareAreaLength;
  UINT64 NumberOfSpareBlock;
  UINT64 SpareBlockSize;
  UINTN LastWriteHeader;  // Offset of the first header that is not complete.
  UINTN LastWriteRecord;  // Offset of its current record, or of where its first one goes.
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* WorkFvb;
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* SpareFvb;
  EFI_LBA FtwSpareLba;
  EFI_LBA FtwWorkBlockLba;
  UINT64 NumberOfWorkBlock;
  EFI_LBA FtwWorkSpaceLba;
  UINT64 FtwWorkSpaceBase;
  UINT64 WorkSpaceSize;
  UINT64 WorkSpaceLbaInSpare;
  UINT64 WorkSpaceBaseInSpare;
  UINT8* WorkSpace;  // WorkSpaceLength bytes, appended to the record.

  ByteSpan Journal() const { return {WorkSpace, WorkSpaceSize}; }
  FTW_WORKING_BLOCK_HEADER& BlockHeader() const {
    return *reinterpret_cast<FTW_WORKING_BLOCK_HEADER*>(WorkSpace);
  }
  FTW_WRITE_HEADER& Header() const {
    return *reinterpret_cast<FTW_WRITE_HEADER*>(WorkSpace + LastWriteHeader);
  }
  // Only where a record fits: see HasRecordRoom.
  FTW_WRITE_RECORD& Record() const {
    return *reinterpret_cast<FTW_WRITE_RECORD*>(WorkSpace + LastWriteRecord);
  }
  bool HasRecordRoom() const {
    return FitsWithin(LastWriteRecord, sizeof(FTW_WRITE_RECORD) + Header().PrivateDataSize,
                      WorkSpaceSize);
  }
  bool IsFirstRecord() const {
    return LastWriteRecord == LastWriteHeader + sizeof(FTW_WRITE_HEADER);
  }
  bool IsLastRecord() const {
    return Header().NumberOfWrites != 0 &&
           LastWriteRecord == LastWriteHeader + FtwTotalSize(Header().NumberOfWrites - 1,
                                                             Header().PrivateDataSize);
  }
};

extern FTW_DEVICE* mFtwDevice;
extern bool mEndOfDxe;

FTW_DEVICE& DeviceOf(const MM_FAULT_TOLERANT_WRITE_PROTOCOL* This);

// The 32 bytes that a valid work space starts with.
extern FTW_WORKING_BLOCK_HEADER mExpectedHeader;
// Builds mExpectedHeader once. A failing CRC service is an assertion.
void InitializeExpectedHeader();
bool FtwIsWorkSpaceValid(const FTW_WORKING_BLOCK_HEADER* Header);

// Flash access by block and offset; Offset may pass the block. EFI_ABORTED when the volume fails.
EFI_STATUS FtwReadSpan(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, UINTN BlockSize, EFI_LBA Lba,
                       UINTN Offset, UINTN Length, void* Buffer);
EFI_STATUS FtwWriteSpan(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, UINTN BlockSize, EFI_LBA Lba,
                        UINTN Offset, UINTN Length, const void* Buffer);
// Sets one flag of the byte at (Lba, Offset) on flash.
EFI_STATUS FtwSetStateBit(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb, UINTN BlockSize, EFI_LBA Lba,
                          UINTN Offset, UINT8 Bit);

// Sets a flag of the journal at Position on flash, and in the copy.
EFI_STATUS FtwSetJournalBit(FTW_DEVICE& Device, UINTN Position, UINT8 Bit);
// Sets it on flash only.
EFI_STATUS FtwSetJournalBitOnFlash(FTW_DEVICE& Device, UINTN Position, UINT8 Bit);

// Reads the work space again, finds the last header and record, and compacts a full journal.
EFI_STATUS FtwRefreshWorkSpace(FTW_DEVICE& Device);
// Rewrites the work space with its header and, with PreserveRecord, the unfinished write.
EFI_STATUS FtwCompactWorkSpace(FTW_DEVICE& Device, bool PreserveRecord);

EFI_STATUS FtwEraseSpareArea(FTW_DEVICE& Device);
// Copies the spare area over the working block, whose header goes through invalid to valid.
EFI_STATUS FtwCopySpareToWorkingBlock(FTW_DEVICE& Device);
EFI_STATUS FtwCopySpareToBootBlock(FTW_DEVICE& Device);
bool FtwIsBootBlock(FTW_DEVICE& Device, MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb);
// Moves the staged data of the last record to its target, and completes the record.
EFI_STATUS FtwFinishRecord(FTW_DEVICE& Device, MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* Fvb,
                           UINTN BlockSize);

// Volume lookups in the MM database.
EFI_STATUS FtwFvbFromHandle(EFI_HANDLE Handle, MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*& Fvb);
// EFI_NOT_FOUND or EFI_OUT_OF_RESOURCES. Handles is pool of Count handles.
EFI_STATUS FtwListFvbHandles(EFI_HANDLE*& Handles, UINTN& Count);
EFI_HANDLE FtwFvbByAddress(EFI_PHYSICAL_ADDRESS Address);
// EFI_ABORTED  No volume has that base and those attributes.
EFI_STATUS FindFvbByAddressAndAttributes(EFI_PHYSICAL_ADDRESS Address, UINT32 Attributes,
                                         EFI_HANDLE& Handle);

// The members.
EFI_STATUS EFIAPI FtwGetMaxBlockSize(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, UINTN* BlockSize);
EFI_STATUS EFIAPI FtwAllocate(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, const EFI_GUID* CallerId,
                              UINTN PrivateDataSize, UINTN NumberOfWrites);
EFI_STATUS EFIAPI FtwWrite(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, EFI_LBA Lba, UINTN Offset,
                           UINTN Length, const void* PrivateData, EFI_HANDLE FvBlockHandle,
                           const void* Buffer);
EFI_STATUS EFIAPI FtwRestart(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, EFI_HANDLE FvBlockHandle);
EFI_STATUS EFIAPI FtwAbort(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This);
EFI_STATUS EFIAPI FtwGetLastWrite(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, EFI_GUID* CallerId,
                                  EFI_LBA* Lba, UINTN* Offset, UINTN* Length,
                                  UINTN* PrivateDataSize, void* PrivateData, BOOLEAN* Complete);

// The MMI handler for requests from DXE.
EFI_STATUS EFIAPI SmmFtwHandler(EFI_HANDLE DispatchHandle, const void* Context, void* CommBuffer,
                                UINTN* CommBufferSize);

// The image's entry, and the start that runs again when a volume appears.
EFI_STATUS EFIAPI FtwMmInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI InitFtwProtocol(const EFI_GUID* Protocol, void* Interface, EFI_HANDLE Handle);
