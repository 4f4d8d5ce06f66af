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

// The first record of an empty store, which is what the build leaves.
UINTN AppendRecord(UINT8* Store) {
  const auto* Volume = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(Store);
  const UINTN First = Volume->HeaderLength + sizeof(VARIABLE_STORE_HEADER);
  AUTH_VARIABLE_RECORD_HEADER Record{};
  Record.State = VARIABLE_STATE_ADDED;
  Record.Attributes = 3;
  Record.NameSize = sizeof kName;
  Record.DataSize = sizeof kData;
  Record.VendorGuid = kVendor;
  CopyMem(Store + First, &Record, sizeof Record);
  CopyMem(Store + First + sizeof Record, kName, sizeof kName);
  CopyMem(Store + First + sizeof Record + sizeof kName, kData, sizeof kData);
  return First;
}

EFI_STATUS FtwProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_MM_COMMUNICATION_PROTOCOL* Communication = nullptr;
  RETURN_IF_ERROR(LocateProtocol(Communication));
  void* Buffer = nullptr;
  RETURN_IF_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, sizeof(WriteMessage), &Buffer));
  auto& Message = *static_cast<WriteMessage*>(Buffer);
  CopyMem(Message.Data, AtPhysical(kFlashVariableStore.Base), sizeof Message.Data);
  const UINTN Record = AppendRecord(Message.Data);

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
