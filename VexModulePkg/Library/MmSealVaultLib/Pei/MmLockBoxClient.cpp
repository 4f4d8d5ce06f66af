// Lock boxes through the MM lock-box service, or out of SMRAM while MM cannot be asked.
#include <Guid/LockBox.h>
#include <Library/DebugLib.h>
#include <Library/MmSealVaultLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MmCommunication.h>

#include "SmramLockBoxes.h"

namespace {

// What goes to the service: the header, then the request.
template <typename Request>
struct LockBoxMessage {
  EFI_MM_COMMUNICATE_HEADER Header;
  Request Body;
};
static_assert(sizeof(LockBoxMessage<LOCK_BOX_RESTORE_REQUEST>) == 72 &&
              sizeof(LockBoxMessage<LOCK_BOX_COMM_HEADER>) == 40);

template <typename Request>
LockBoxMessage<Request> MessageFor(LockBoxCommand Command) {
  LockBoxMessage<Request> Message{};
  Message.Header = {kLockBoxCommunicationGuid, sizeof(Request)};
  LOCK_BOX_COMM_HEADER& Parameters = [&]() -> LOCK_BOX_COMM_HEADER& {
    if constexpr (std::is_same_v<Request, LOCK_BOX_COMM_HEADER>) {
      return Message.Body;
    } else {
      return Message.Body.Header;
    }
  }();
  Parameters = {Command, sizeof(Request), kLockBoxNotServed};
  return Message;
}

// The service's status as an EFI_STATUS: any value but 0 is an error.
EFI_STATUS AsStatus(UINT64 ReturnStatus) {
  return ReturnStatus == 0 ? EFI_SUCCESS : ReturnStatus | kStatusErrorBit;
}

const EFI_PEI_MM_COMMUNICATION_PPI* FindCommunication() {
  EFI_PEI_MM_COMMUNICATION_PPI* Communication = nullptr;
  const EFI_STATUS Status = LocatePpi(Communication);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_INFO, "MmSealVaultPeiLib LocatePpi - (%r)\n", Status);
    return nullptr;
  }
  return Communication;
}

// EFI_NOT_STARTED when MM cannot be reached yet; any other result of the call is left to the
// request's ReturnStatus, which a failed call leaves at kLockBoxNotServed.
template <typename Message>
EFI_STATUS Send(const EFI_PEI_MM_COMMUNICATION_PPI& Communication, Message& Request) {
  UINTN Size = sizeof Request;
  const EFI_STATUS Status = Communication.Communicate(&Communication, &Request, &Size);
  if (Status == EFI_NOT_STARTED) {
    WriteDebugMessage(DEBUG_INFO, "MmSealVaultPeiLib Communicate - (%r)\n", Status);
  }
  return Status;
}

}  // namespace

EFI_STATUS RestoreLockBox(const EFI_GUID& Guid, void* Buffer, UINTN* Length) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultPeiLib RestoreLockBox - Enter\n");
  if ((Buffer == nullptr) != (Length == nullptr)) return EFI_INVALID_PARAMETER;

  EFI_STATUS Status = EFI_SUCCESS;
  if (const auto* const Communication = FindCommunication()) {
    auto Message = MessageFor<LOCK_BOX_RESTORE_REQUEST>(LockBoxCommand::Restore);
    Message.Body.Guid = Guid;
    Message.Body.Buffer = ToAddress(Buffer);
    Message.Body.Length = Length != nullptr ? *Length : 0;
    WriteDebugMessage(DEBUG_INFO, "MmSealVaultPeiLib CommBuffer - %x\n", &Message);
    WriteDebugMessage(DEBUG_INFO, "MmSealVaultPeiLib LockBoxParameterRestore - %x\n",
                      &Message.Body);
    if (Send(*Communication, Message) == EFI_NOT_STARTED) {
      Status = RestoreLockBoxFromSmram(Guid, Buffer, Length);
    } else {
      if (Length != nullptr) *Length = Message.Body.Length;
      Status = AsStatus(Message.Body.Header.ReturnStatus);
    }
  } else {
    Status = RestoreLockBoxFromSmram(Guid, Buffer, Length);
  }
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultPeiLib RestoreLockBox - Exit (%r)\n", Status);
  return Status;
}

EFI_STATUS RestoreAllLockBoxInPlace() {
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultPeiLib RestoreAllLockBoxInPlace - Enter\n");
  EFI_STATUS Status = EFI_SUCCESS;
  if (const auto* const Communication = FindCommunication()) {
    auto Message = MessageFor<LOCK_BOX_COMM_HEADER>(LockBoxCommand::RestoreAllInPlace);
    Status = Send(*Communication, Message) == EFI_NOT_STARTED ? RestoreAllLockBoxInPlaceFromSmram()
                                                              : AsStatus(Message.Body.ReturnStatus);
    ASSERT_EFI_ERROR(Status);
  } else {
    Status = RestoreAllLockBoxInPlaceFromSmram();
  }
  WriteDebugMessage(DEBUG_INFO, "MmSealVaultPeiLib RestoreAllLockBoxInPlace - Exit (%r)\n", Status);
  return Status;
}
