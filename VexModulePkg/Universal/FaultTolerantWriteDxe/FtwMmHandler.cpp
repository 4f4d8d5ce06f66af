// Requests from DXE. The buffer lies outside SMRAM, where the caller may change it at any time: the
// fixed fields are copied into SMRAM once, checked there, and only the copy is used.
#include <Guid/MmFtwCommunication.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/SmmMemLib.h>
#include <Support/CommBuffer.h>

#include "FtwDevice.h"

namespace {

constexpr UINTN kHeaderSize = sizeof(MM_FTW_COMM_HEADER);

template <typename Record>
std::optional<Record> CopyRecord(const CommBuffer& Message, const CHAR8* ShortMessage) {
  const auto Copy = Message.Read<Record>();
  if (!Copy && ShortMessage != nullptr) WriteDebugMessage(DEBUG_ERROR, ShortMessage);
  return Copy;
}

MM_FAULT_TOLERANT_WRITE_PROTOCOL* Service() { return &mFtwDevice->Protocol; }

// The private data that the unfinished series keeps with each record, if there is one.
UINT64 PendingPrivateDataSize() {
  if (EFI_ERROR(FtwRefreshWorkSpace(*mFtwDevice))) return 0;
  const FTW_WRITE_HEADER& Header = mFtwDevice->Header();
  return Header.State.Has(FtwHeaderFlag::HeaderAllocated) ? Header.PrivateDataSize : 0;
}

std::optional<EFI_STATUS> Write(const CommBuffer& Message) {
  const auto Record =
      CopyRecord<MM_FTW_WRITE_RECORD>(Message, "Write: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  const CommBuffer Tail = Message.Behind(sizeof *Record);
  const auto Data = Tail.Span(0, Record->Length);
  const auto Private = Tail.Span(Record->Length, Record->PrivateDataSize);
  if (!Data || !Private) {
    WriteDebugMessage(DEBUG_ERROR, "Write: Data size exceed communication buffer size limit!\n");
    return EFI_ACCESS_DENIED;
  }
  // The service copies as much private data as the series keeps, which must lie in the request.
  if (Record->PrivateDataSize != 0 && Record->PrivateDataSize < PendingPrivateDataSize())
    return EFI_ACCESS_DENIED;
  const void* PrivateData = Record->PrivateDataSize == 0 ? nullptr : Private->data();
  EFI_HANDLE Volume = nullptr;
  RETURN_IF_ERROR(
      FindFvbByAddressAndAttributes(Record->FvbBaseAddress, Record->FvbAttributes, Volume));
  SpeculationFence();
  return FtwWrite(Service(), Record->Lba, Record->Offset, Record->Length, PrivateData, Volume,
                  Data->data());
}

std::optional<EFI_STATUS> GetLastWrite(const CommBuffer& Message) {
  const auto Record = CopyRecord<MM_FTW_LAST_WRITE_RECORD>(
      Message, "GetLastWrite: SMM communication buffer size invalid!\n");
  if (!Record) return std::nullopt;
  const auto PrivateData = Message.Behind(sizeof *Record).Span(0, Record->PrivateDataSize);
  if (!PrivateData) {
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
  const EFI_STATUS Status = FtwGetLastWrite(Service(), &CallerId, &Lba, &Offset, &Length,
                                            &PrivateDataSize, PrivateData->data(), &Complete);
  Result.CallerId = CallerId;
  Result.Lba = Lba;
  Result.Offset = Offset;
  Result.Length = Length;
  Result.PrivateDataSize = PrivateDataSize;
  Result.Complete = Complete;
  Message.Write(Result);
  return Status;
}

std::optional<EFI_STATUS> Dispatch(MmFtwFunction Function, const CommBuffer& Message) {
  switch (Function) {
    case MmFtwFunction::GetMaxBlockSize: {
      if (!CopyRecord<UINT64>(Message, "GetMaxBlockSize: SMM communication buffer size invalid!\n"))
        return std::nullopt;
      UINTN BlockSize = 0;
      const EFI_STATUS Status = FtwGetMaxBlockSize(Service(), &BlockSize);
      Message.Write(UINT64{BlockSize});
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

EFI_STATUS EFIAPI SmmFtwHandler(EFI_HANDLE, const void*, void* Buffer, UINTN* BufferSize) {
  if (Buffer == nullptr || BufferSize == nullptr) return EFI_SUCCESS;
  const UINTN Size = *BufferSize;
  if (Size < kHeaderSize) {
    WriteDebugMessage(DEBUG_ERROR, "SmmFtwHandler: SMM communication buffer size invalid!\n");
    return EFI_SUCCESS;
  }
  if (!SmmIsBufferOutsideSmmValid(ToAddress(Buffer), Size)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmFtwHandler: SMM communication buffer in SMRAM or overflow!\n");
    return EFI_SUCCESS;
  }
  const CommBuffer Message{Buffer, Size};
  const MmFtwFunction Function = Message.Read<MM_FTW_COMM_HEADER>()->Function;
  constexpr UINTN kStatusOffset = offsetof(MM_FTW_COMM_HEADER, ReturnStatus);
  if (mEndOfDxe) {
    WriteDebugMessage(DEBUG_ERROR,
                      "SmmFtwHandler: Not safe to do the operation: %x after End Of Dxe, so access "
                      "denied!\n",
                      static_cast<UINT64>(Function));
    Message.Write(EFI_ACCESS_DENIED, kStatusOffset);
    return EFI_SUCCESS;
  }
  if (const auto Status = Dispatch(Function, Message.Behind(kHeaderSize)))
    Message.Write(*Status, kStatusOffset);
  return EFI_SUCCESS;
}
