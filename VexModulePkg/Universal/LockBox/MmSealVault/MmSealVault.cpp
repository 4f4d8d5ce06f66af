// MmSealVault: the MMI handler over the MM lock-box library.
#include "MmSealVault.h"

#include <optional>

#include <Guid/LockBox.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/MmSealVaultLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/SmmMemLib.h>
#include <Library/UefiLib.h>
#include <Protocol/MmReadyToLock.h>

#include "MmLockBoxLib.h"

namespace {

bool mLockBoxLocked = false;
void* mReadyToLockRegistration = nullptr;

EFI_STATUS EFIAPI LockBoxOnReadyToLock(const EFI_GUID*, void*, EFI_HANDLE) {
  mLockBoxLocked = true;
  return EFI_SUCCESS;
}

template <typename Request>
std::optional<Request> CopyRequest(const void* CommBuffer, UINTN Size, const CHAR8* ShortMessage) {
  if (Size < sizeof(Request)) {
    WriteDebugMessage(DEBUG_ERROR, ShortMessage);
    return std::nullopt;
  }
  Request Copy;
  CopyMem(&Copy, CommBuffer, sizeof Copy);
  return Copy;
}

bool IsClientBuffer(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length, const CHAR8* Refusal) {
  if (SmmIsBufferOutsideSmmValid(Buffer, Length)) return true;
  WriteDebugMessage(DEBUG_ERROR, Refusal);
  return false;
}

std::optional<EFI_STATUS> Save(const void* CommBuffer, UINTN Size) {
  const auto Request = CopyRequest<LOCK_BOX_SAVE_REQUEST>(
      CommBuffer, Size, "MmSealVault Command Buffer Size for SAVE invalid!\n");
  if (!Request) return std::nullopt;
  if (!IsClientBuffer(Request->Buffer, Request->Length,
                      "MmSealVault Save address in SMRAM or buffer overflow!\n")) {
    return EFI_ACCESS_DENIED;
  }
  SpeculationFence();
  return SaveLockBox(Request->Guid, ToPointer(Request->Buffer), Request->Length);
}

std::optional<EFI_STATUS> Update(const void* CommBuffer, UINTN Size) {
  const auto Request = CopyRequest<LOCK_BOX_UPDATE_REQUEST>(
      CommBuffer, Size, "MmSealVault Command Buffer Size for UPDATE invalid!\n");
  if (!Request) return std::nullopt;
  if (!IsClientBuffer(Request->Buffer, Request->Length,
                      "MmSealVault Update address in SMRAM or buffer overflow!\n")) {
    return EFI_ACCESS_DENIED;
  }
  SpeculationFence();
  return UpdateLockBox(Request->Guid, Request->Offset, ToPointer(Request->Buffer), Request->Length);
}

std::optional<EFI_STATUS> Restore(void* CommBuffer, UINTN Size) {
  const auto Request = CopyRequest<LOCK_BOX_RESTORE_REQUEST>(
      CommBuffer, Size, "MmSealVault Command Buffer Size for RESTORE invalid!\n");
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
    const UINT64 Result = Length;
    CopyMem(AtOffset<UINT8>(CommBuffer, offsetof(LOCK_BOX_RESTORE_REQUEST, Length)), &Result,
            sizeof Result);
  }
  return Status;
}

std::optional<EFI_STATUS> SetAttributes(const void* CommBuffer, UINTN Size) {
  const auto Request = CopyRequest<LOCK_BOX_ATTRIBUTES_REQUEST>(
      CommBuffer, Size, "MmSealVault Command Buffer Size for SET_ATTRIBUTES invalid!\n");
  if (!Request) return std::nullopt;
  return SetLockBoxAttributes(Request->Guid, Request->Attributes);
}

// nullopt leaves ReturnStatus as it is: a request too short for its command, or an unknown one.
std::optional<EFI_STATUS> Dispatch(LockBoxCommand Command, void* CommBuffer, UINTN Size) {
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
      if (Command == LockBoxCommand::Save) return Save(CommBuffer, Size);
      if (Command == LockBoxCommand::Update) return Update(CommBuffer, Size);
      return SetAttributes(CommBuffer, Size);
    }
    case LockBoxCommand::Restore:
      return Restore(CommBuffer, Size);
    case LockBoxCommand::RestoreAllInPlace:
      return RestoreAllLockBoxInPlace();
    default:
      WriteDebugMessage(DEBUG_ERROR, "MmSealVault Command invalid!\n");
      return std::nullopt;
  }
}

}  // namespace

EFI_STATUS EFIAPI MmSealVaultHandler(EFI_HANDLE, const void*, void* CommBuffer,
                                     UINTN* CommBufferSize) {
  WriteDebugMessage(DEBUG_INFO, "MmSealVault MmSealVaultHandler Enter\n");
  if (CommBuffer == nullptr || CommBufferSize == nullptr) return EFI_SUCCESS;
  const UINTN Size = *CommBufferSize;
  if (Size < sizeof(LOCK_BOX_COMM_HEADER)) {
    WriteDebugMessage(DEBUG_ERROR, "MmSealVault Command Buffer Size invalid!\n");
    return EFI_SUCCESS;
  }
  if (!SmmIsBufferOutsideSmmValid(ToAddress(CommBuffer), Size)) {
    WriteDebugMessage(DEBUG_ERROR, "MmSealVault Command Buffer in SMRAM or overflow!\n");
    return EFI_SUCCESS;
  }
  auto* const Header = static_cast<LOCK_BOX_COMM_HEADER*>(CommBuffer);
  Header->ReturnStatus = kLockBoxNotServed;
  const LockBoxCommand Command = Header->Command;
  WriteDebugMessage(DEBUG_INFO, "MmSealVault LockBoxParameterHeader - %x\n", CommBuffer);
  WriteDebugMessage(DEBUG_INFO, "MmSealVault Command - %x\n", static_cast<UINT32>(Command));
  if (const auto Status = Dispatch(Command, CommBuffer, Size)) Header->ReturnStatus = *Status;
  Header->Command = LockBoxCommand::Done;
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
