// MmSealVault: the MMI handler over the MM lock-box library.
#include "MmSealVault.h"

#include <optional>

#include <Guid/LockBox.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MmSealVaultLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/SmmMemLib.h>
#include <Library/UefiLib.h>
#include <Protocol/MmReadyToLock.h>
#include <Support/CommBuffer.h>

namespace {

bool mLockBoxLocked = false;
void* mReadyToLockRegistration = nullptr;

EFI_STATUS EFIAPI LockBoxOnReadyToLock(const EFI_GUID*, void*, EFI_HANDLE) {
  mLockBoxLocked = true;
  return EFI_SUCCESS;
}

template <typename Request>
std::optional<Request> CopyRequest(const CommBuffer& Message, const CHAR8* ShortMessage) {
  const auto Copy = Message.Read<Request>();
  if (!Copy) WriteDebugMessage(DEBUG_ERROR, ShortMessage);
  return Copy;
}

bool IsClientBuffer(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length, const CHAR8* Refusal) {
  if (SmmIsBufferOutsideSmmValid(Buffer, Length)) return true;
  WriteDebugMessage(DEBUG_ERROR, Refusal);
  return false;
}

std::optional<EFI_STATUS> Save(const CommBuffer& Message) {
  const auto Request = CopyRequest<LOCK_BOX_SAVE_REQUEST>(
      Message, "MmSealVault Command Buffer Size for SAVE invalid!\n");
  if (!Request) return std::nullopt;
  if (!IsClientBuffer(Request->Buffer, Request->Length,
                      "MmSealVault Save address in SMRAM or buffer overflow!\n")) {
    return EFI_ACCESS_DENIED;
  }
  SpeculationFence();
  return SaveLockBox(Request->Guid, ToPointer(Request->Buffer), Request->Length);
}

std::optional<EFI_STATUS> Update(const CommBuffer& Message) {
  const auto Request = CopyRequest<LOCK_BOX_UPDATE_REQUEST>(
      Message, "MmSealVault Command Buffer Size for UPDATE invalid!\n");
  if (!Request) return std::nullopt;
  if (!IsClientBuffer(Request->Buffer, Request->Length,
                      "MmSealVault Update address in SMRAM or buffer overflow!\n")) {
    return EFI_ACCESS_DENIED;
  }
  SpeculationFence();
  return UpdateLockBox(Request->Guid, Request->Offset, ToPointer(Request->Buffer), Request->Length);
}

std::optional<EFI_STATUS> Restore(const CommBuffer& Message) {
  const auto Request = CopyRequest<LOCK_BOX_RESTORE_REQUEST>(
      Message, "MmSealVault Command Buffer Size for RESTORE invalid!\n");
  if (!Request) return std::nullopt;
  if (!IsClientBuffer(Request->Buffer, Request->Length,
                      "MmSealVault Restore address in SMRAM or buffer overflow!\n")) {
    return EFI_ACCESS_DENIED;
  }
  if (Request->Buffer == 0 && Request->Length == 0)
    return RestoreLockBox(Request->Guid, nullptr, nullptr);
  UINTN Length = Request->Length;
  const EFI_STATUS Status = RestoreLockBox(Request->Guid, ToPointer(Request->Buffer), &Length);
  if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) {
    Message.Write(UINT64{Length}, offsetof(LOCK_BOX_RESTORE_REQUEST, Length));
  }
  return Status;
}

std::optional<EFI_STATUS> SetAttributes(const CommBuffer& Message) {
  const auto Request = CopyRequest<LOCK_BOX_ATTRIBUTES_REQUEST>(
      Message, "MmSealVault Command Buffer Size for SET_ATTRIBUTES invalid!\n");
  if (!Request) return std::nullopt;
  return SetLockBoxAttributes(Request->Guid, Request->Attributes);
}

// nullopt leaves ReturnStatus as it is: a request too short for its command, or an unknown one.
std::optional<EFI_STATUS> Dispatch(LockBoxCommand Command, const CommBuffer& Message) {
  const UINTN Size = Message.Size();
  switch (Command) {
    case LockBoxCommand::Save:
    case LockBoxCommand::Update:
    case LockBoxCommand::SetAttributes: {
      // A short request gets its size message even when the service is locked.
      const UINTN Needed = Command == LockBoxCommand::Save ? sizeof(LOCK_BOX_SAVE_REQUEST)
                           : Command == LockBoxCommand::Update
                               ? sizeof(LOCK_BOX_UPDATE_REQUEST)
                               : sizeof(LOCK_BOX_ATTRIBUTES_REQUEST);
      if (Size >= Needed && mLockBoxLocked) {
        WriteDebugMessage(DEBUG_ERROR, "MmSealVault Locked!\n");
        return EFI_ACCESS_DENIED;
      }
      if (Command == LockBoxCommand::Save) return Save(Message);
      if (Command == LockBoxCommand::Update) return Update(Message);
      return SetAttributes(Message);
    }
    case LockBoxCommand::Restore:
      return Restore(Message);
    case LockBoxCommand::RestoreAllInPlace:
      return RestoreAllLockBoxInPlace();
    default:
      WriteDebugMessage(DEBUG_ERROR, "MmSealVault Command invalid!\n");
      return std::nullopt;
  }
}

}  // namespace

EFI_STATUS EFIAPI MmSealVaultHandler(EFI_HANDLE, const void*, void* Buffer, UINTN* BufferSize) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVault MmSealVaultHandler Enter\n");
  if (Buffer == nullptr || BufferSize == nullptr) return EFI_SUCCESS;
  const UINTN Size = *BufferSize;
  if (Size < sizeof(LOCK_BOX_COMM_HEADER)) {
    WriteDebugMessage(DEBUG_ERROR, "MmSealVault Command Buffer Size invalid!\n");
    return EFI_SUCCESS;
  }
  if (!SmmIsBufferOutsideSmmValid(ToAddress(Buffer), Size)) {
    WriteDebugMessage(DEBUG_ERROR, "MmSealVault Command Buffer in SMRAM or overflow!\n");
    return EFI_SUCCESS;
  }
  const CommBuffer Message{Buffer, Size};
  constexpr UINTN kStatusOffset = offsetof(LOCK_BOX_COMM_HEADER, ReturnStatus);
  Message.Write(kLockBoxNotServed, kStatusOffset);
  const LockBoxCommand Command = Message.Read<LOCK_BOX_COMM_HEADER>()->Command;
  WriteDebugMessage(DEBUG_INFO, "MmSealVault LockBoxParameterHeader - %x\n", Buffer);
  WriteDebugMessage(DEBUG_INFO, "MmSealVault Command - %x\n", static_cast<UINT32>(Command));
  if (const auto Status = Dispatch(Command, Message)) Message.Write(*Status, kStatusOffset);
  Message.Write(LockBoxCommand::Done, offsetof(LOCK_BOX_COMM_HEADER, Command));
  WriteDebugMessage(DEBUG_INFO, "MmSealVault MmSealVaultHandler Exit\n");
  return EFI_SUCCESS;
}

EFI_STATUS MmSealVaultDriverEntry() {
  EFI_HANDLE Dispatch = nullptr;
  ASSERT_SUCCEEDS(
      gMmst->MmiHandlerRegister(MmSealVaultHandler, &kLockBoxCommunicationGuid, &Dispatch));
  ASSERT_SUCCEEDS(gMmst->MmRegisterProtocolNotify(&kMmReadyToLockProtocolGuid, LockBoxOnReadyToLock,
                                                  &mReadyToLockRegistration));
  EFI_HANDLE Marker = nullptr;
  const EFI_STATUS Status = gBS->InstallProtocolInterface(&Marker, &kLockBoxReadyProtocolGuid,
                                                          EFI_NATIVE_INTERFACE, nullptr);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFI_STATUS EFIAPI MmSealVaultImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(MmSealVaultSmmConstructor());
  const EFI_STATUS Status = MmSealVaultDriverEntry();
  if (EFI_ERROR(Status)) MmSealVaultSmmDestructor();
  return Status;
}

UEFI_IMAGE_ENTRY(MmSealVaultImageEntry)
