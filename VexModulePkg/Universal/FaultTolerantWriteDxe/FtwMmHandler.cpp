// Requests from DXE. The buffer lies outside SMRAM, where the caller may change it at any time: the
// fixed fields are copied into SMRAM once, checked there, and only the copy is used.
#include <Guid/MmFtwCommunication.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/SmmMemLib.h>

#include "FtwDevice.h"

namespace {

constexpr UINTN kHeaderSize = sizeof(MM_FTW_COMM_HEADER);

struct Request {
  UINT8* Payload;
  UINTN PayloadSize;
};

template <typename Record>
std::optional<Record> CopyRecord(const Request& Message, const CHAR8* ShortMessage) {
  if (Message.PayloadSize < sizeof(Record)) {
    if (ShortMessage != nullptr) WriteDebugMessage(DEBUG_ERROR, ShortMessage);
    return std::nullopt;
  }
  Record Copy;
  CopyMem(&Copy, Message.Payload, sizeof Copy);
  return Copy;
}

MM_FAULT_TOLERANT_WRITE_PROTOCOL* Service() { return &mFtwDevice->Protocol; }

// The private data that the unfinished series keeps with each record, if there is one.
UINT64 PendingPrivateDataSize() {
  if (EFI_ERROR(FtwRefreshWorkSpace(*mFtwDevice))) return 0;
  const FTW_WRITE_HEADER& Header = mFtwDevice->Header();
  return Header.State.Has(FtwHeaderFlag::HeaderAllocated) ? Header.PrivateDataSize : 0;
}

std::optional<EFI_STATUS> Write(const Request& Message) {
  const auto Record =
      CopyRecord<MM_FTW_WRITE_RECORD>(Message, "Write: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  UINT64 DataEnd = 0;
  UINT64 End = 0;
  if (__builtin_add_overflow(Record->Length, sizeof *Record, &DataEnd) ||
      __builtin_add_overflow(DataEnd, Record->PrivateDataSize, &End)) {
    return EFI_ACCESS_DENIED;
  }
  if (End > Message.PayloadSize) {
    WriteDebugMessage(DEBUG_ERROR, "Write: Data size exceed communication buffer size limit!\n");
    return EFI_ACCESS_DENIED;
  }
  // The service copies as much private data as the series keeps, which must lie in the request.
  if (Record->PrivateDataSize != 0 && Record->PrivateDataSize < PendingPrivateDataSize())
    return EFI_ACCESS_DENIED;
  const void* PrivateData = Record->PrivateDataSize == 0 ? nullptr : Message.Payload + DataEnd;
  EFI_HANDLE Volume = nullptr;
  RETURN_IF_ERROR(
      FindFvbByAddressAndAttributes(Record->FvbBaseAddress, Record->FvbAttributes, Volume));
  SpeculationFence();
  return FtwWrite(Service(), Record->Lba, Record->Offset, Record->Length, PrivateData, Volume,
                  Message.Payload + sizeof *Record);
}

std::optional<EFI_STATUS> GetLastWrite(const Request& Message) {
  const auto Record = CopyRecord<MM_FTW_LAST_WRITE_RECORD>(
      Message, "GetLastWrite: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  UINT64 End = 0;
  if (__builtin_add_overflow(Record->PrivateDataSize, sizeof *Record, &End))
    return EFI_ACCESS_DENIED;
  if (End > Message.PayloadSize) {
    WriteDebugMessage(DEBUG_ERROR, "Data size exceed communication buffer size limit!\n");
    return EFI_ACCESS_DENIED;
  }
  MM_FTW_LAST_WRITE_RECORD Result = *Record;
  // What the service does not fill stays as the caller left it.
  EFI_GUID CallerId = Record->CallerId;
  EFI_LBA Lba = Record->Lba;
  UINTN Offset = Record->Offset;
  UINTN Length = Record->Length;
  UINTN PrivateDataSize = Record->PrivateDataSize;
  BOOLEAN Complete = Record->Complete;
  const EFI_STATUS Status =
      FtwGetLastWrite(Service(), &CallerId, &Lba, &Offset, &Length, &PrivateDataSize,
                      Message.Payload + sizeof Result, &Complete);
  Result.CallerId = CallerId;
  Result.Lba = Lba;
  Result.Offset = Offset;
  Result.Length = Length;
  Result.PrivateDataSize = PrivateDataSize;
  Result.Complete = Complete;
  CopyMem(Message.Payload, &Result, sizeof Result);
  return Status;
}

std::optional<EFI_STATUS> Dispatch(MmFtwFunction Function, const Request& Message) {
  switch (Function) {
    case MmFtwFunction::GetMaxBlockSize: {
      if (!CopyRecord<UINT64>(Message, "GetMaxBlockSize: SMM communication buffer size invalid!\n"))
        return std::nullopt;
      UINTN BlockSize = 0;
      const EFI_STATUS Status = FtwGetMaxBlockSize(Service(), &BlockSize);
      const UINT64 Value = BlockSize;
      CopyMem(Message.Payload, &Value, sizeof Value);
      return Status;
    }
    case MmFtwFunction::Allocate: {
      const auto Record = CopyRecord<MM_FTW_ALLOCATE_RECORD>(
          Message, "Allocate: SMM communication buffer size invalid!\n");
      if (!Record) return std::nullopt;
      return FtwAllocate(Service(), &Record->CallerId, Record->PrivateDataSize,
                         Record->NumberOfWrites);
    }
    case MmFtwFunction::Write:
      return Write(Message);
    case MmFtwFunction::Restart: {
      const auto Record = CopyRecord<MM_FTW_RESTART_RECORD>(
          Message, "Restart: SMM communication buffer size invalid!\n");
      if (!Record) return std::nullopt;
      EFI_HANDLE Volume = nullptr;
      RETURN_IF_ERROR(
          FindFvbByAddressAndAttributes(Record->FvbBaseAddress, Record->FvbAttributes, Volume));
      return FtwRestart(Service(), Volume);
    }
    case MmFtwFunction::Abort:
      return FtwAbort(Service());
    case MmFtwFunction::GetLastWrite:
      return GetLastWrite(Message);
  }
  return EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS EFIAPI SmmFtwHandler(EFI_HANDLE, const void*, void* CommBuffer, UINTN* CommBufferSize) {
  if (CommBuffer == nullptr || CommBufferSize == nullptr) return EFI_SUCCESS;
  const UINTN Size = *CommBufferSize;
  if (Size < kHeaderSize) {
    WriteDebugMessage(DEBUG_ERROR, "SmmFtwHandler: SMM communication buffer size invalid!\n");
    return EFI_SUCCESS;
  }
  if (!SmmIsBufferOutsideSmmValid(ToAddress(CommBuffer), Size)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmFtwHandler: SMM communication buffer in SMRAM or overflow!\n");
    return EFI_SUCCESS;
  }
  auto* const Header = static_cast<MM_FTW_COMM_HEADER*>(CommBuffer);
  const MmFtwFunction Function = Header->Function;
  if (mEndOfDxe) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmFtwHandler: Not safe to do the operation: %x after End Of Dxe, so access "
                      "denied!\n",
                      static_cast<UINT64>(Function));
    Header->ReturnStatus = EFI_ACCESS_DENIED;
    return EFI_SUCCESS;
  }
  const Request Message{static_cast<UINT8*>(CommBuffer) + kHeaderSize, Size - kHeaderSize};
  if (const auto Status = Dispatch(Function, Message)) Header->ReturnStatus = *Status;
  return EFI_SUCCESS;
}
