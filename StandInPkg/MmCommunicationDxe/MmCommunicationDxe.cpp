// The MM communication protocol: a request goes into the MM foundation's mailbox, and an MMI
// serves it before Trigger returns.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/MmCommunication.h>
#include <Protocol/MmCoreMailbox.h>
#include <Protocol/SmmControl2.h>

namespace {

constinit MM_CORE_MAILBOX* mMailbox = nullptr;
constinit EFI_SMM_CONTROL2_PROTOCOL* mControl = nullptr;

EFI_STATUS EFIAPI Communicate(const EFI_MM_COMMUNICATION_PROTOCOL*, void* CommBuffer,
                              UINTN* CommSize) {
  constexpr UINTN kHeaderSize = sizeof(EFI_MM_COMMUNICATE_HEADER);
  if (CommBuffer == nullptr) return EFI_INVALID_PARAMETER;
  const UINT64 MessageLength = static_cast<EFI_MM_COMMUNICATE_HEADER*>(CommBuffer)->MessageLength;
  const UINTN Size = CommSize != nullptr ? *CommSize : kHeaderSize + MessageLength;
  if (Size < kHeaderSize || MessageLength > Size - kHeaderSize) return EFI_INVALID_PARAMETER;

  // One request at a time: no interrupt, and so no notification, can come in between with
  // another. The priority stays, for MM drivers that start in this MMI call the boot services.
  const InterruptGuard NoInterrupts;
  mMailbox->CommBuffer = ToAddress(CommBuffer);
  mMailbox->CommSize = Size;
  mMailbox->Status = EFI_NOT_READY;
  EFI_STATUS Status = mControl->Trigger(mControl, nullptr, nullptr, false, 0);
  if (!EFI_ERROR(Status)) Status = mMailbox->Status;
  if (CommSize != nullptr) *CommSize = mMailbox->CommSize;
  mMailbox->CommBuffer = 0;
  return Status;
}

constinit EFI_MM_COMMUNICATION_PROTOCOL mCommunication{Communicate};

EFI_STATUS MmCommunicationMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(LocateProtocol(mMailbox));
  RETURN_IF_ERROR(LocateProtocol(mControl));
  EFI_HANDLE Handle = ImageHandle;
  return InstallProtocol(Handle, mCommunication);
}

}  // namespace

UEFI_IMAGE_ENTRY(MmCommunicationMain)
