// Rewrites the whole variable store through the fault-tolerant write service, as a reclaim does:
// the store as it is on flash with one more record in its first free place.
#include <Guid/MmFtwCommunication.h>
#include <Guid/VariableStore.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Pi/FirmwareVolume.h>
#include <Platform/MemoryMap.h>
#include <Protocol/MmCommunication.h>
#include <Protocol/MmFaultTolerantWrite.h>

namespace {

constexpr UINT32 kVariableVolumeAttributes = 0x00040C36;
constexpr EFI_GUID kVendor = "6C1F0A11-0000-4000-8000-0000000000E3"_guid;
constexpr CHAR16 kName[] = u"CorvatReclaimed";
constexpr UINT8 kData[] = {'r', 'e', 'c', 'l', 'a', 'i', 'm', 'e', 'd'};

struct WriteMessage {
  EFI_MM_COMMUNICATE_HEADER Header;
  MM_FTW_COMM_HEADER Function;
  MM_FTW_WRITE_RECORD Write;
  UINT8 Data[kFlashVariableStore.Size];
};

// Enough programmed bytes that writing the store back takes seconds under emulation, so the test
// can see the write between its stages: the spare area is not skipped over as erased bytes are.
constexpr CHAR16 kBulkName[] = u"CorvatBulk";
constexpr UINTN kBulkRecords = 10;
constexpr UINTN kBulkDataSize = 4_KiB;
constexpr UINT8 kBulkByte = 0x5A;

// Writes a record at Offset whose data is Data or, when that is null, Fill; returns where the next
// record goes.
template <UINTN NameLength>
UINTN WriteRecord(UINT8* Store, UINTN Offset, const CHAR16 (&Name)[NameLength], UINTN DataSize,
                  const UINT8* Data, UINT8 Fill) {
  AUTH_VARIABLE_RECORD_HEADER Record{};
  Record.State = VARIABLE_STATE_ADDED;
  Record.Attributes = kVariableNvBs;
  Record.NameSize = sizeof Name;
  Record.DataSize = static_cast<UINT32>(DataSize);
  Record.VendorGuid = kVendor;
  CopyMem(Store + Offset, &Record, sizeof Record);
  CopyMem(Store + Offset + sizeof Record, Name, sizeof Name);
  UINT8* const Payload = Store + Offset + sizeof Record + sizeof Name;
  if (Data != nullptr) {
    CopyMem(Payload, Data, DataSize);
  } else {
    SetMem(Payload, DataSize, Fill);
  }
  return AlignUp(Offset + sizeof Record + sizeof Name + DataSize, kVariableRecordAlignment);
}

// The records replace what the store held from its first record on. Returns where the first lies.
UINTN AppendRecords(UINT8* Store) {
  const auto* Volume = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Store);
  const UINTN First = Volume->HeaderLength + sizeof(VARIABLE_STORE_HEADER);
  UINTN Next = WriteRecord(Store, First, kName, sizeof kData, kData, 0);
  for (UINTN Index = 0; Index < kBulkRecords; ++Index) {
    Next = WriteRecord(Store, Next, kBulkName, kBulkDataSize, nullptr, kBulkByte);
  }
  return First;
}

EFI_STATUS FtwProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_MM_COMMUNICATION_PROTOCOL* Communication = nullptr;
  RETURN_IF_ERROR(LocateProtocol(Communication));
  void* Buffer = nullptr;
  RETURN_IF_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, sizeof(WriteMessage), &Buffer));
  auto& Message = *static_cast<WriteMessage*>(Buffer);
  CopyMem(Message.Data, AtPhysical(kFlashVariableStore.Base), sizeof Message.Data);
  const UINTN Record = AppendRecords(Message.Data);

  Message.Header = {MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid,
                    sizeof Message - sizeof Message.Header};
  Message.Function = {MmFtwFunction::Write, EFI_SUCCESS};
  Message.Write = {.Lba = 0,
                   .Offset = 0,
                   .PrivateDataSize = 0,
                   .FvbBaseAddress = kVariableFlash.Base,
                   .FvbAttributes = kVariableVolumeAttributes,
                   .Length = sizeof Message.Data};
  WriteDebugMessage(DEBUG_INFO, "FtwProbe: rewriting the store, the new record at 0x%lx\n", Record);
  UINTN Size = sizeof Message;
  const EFI_STATUS Status = Communication->Communicate(Communication, &Message, &Size);
  WriteDebugMessage(DEBUG_INFO, "FtwProbe: rewrite %r, service %r\n", Status,
                    Message.Function.ReturnStatus);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(FtwProbeMain)
