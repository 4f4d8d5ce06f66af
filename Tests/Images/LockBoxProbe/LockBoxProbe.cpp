// Uses the lock-box service as an S3 driver and a boot manager would: saves a box, overwrites its
// source, signals the end of DXE and MM ready-to-lock, then restores the box and tries to save
// another, which the locked service must refuse.
#include <Guid/EventGroup.h>
#include <Guid/LockBox.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DxeMmReadyToLock.h>
#include <Protocol/MmCommunication.h>

namespace {

constexpr EFI_GUID kSavedBox = "6C1F0A11-0000-4000-8000-0000000000E1"_guid;
constexpr EFI_GUID kLateBox = "6C1F0A11-0000-4000-8000-0000000000E2"_guid;
constexpr UINTN kBoxSize = 0x1800;

template <typename Request>
struct LockBoxMessage {
  EFI_MM_COMMUNICATE_HEADER Header;
  Request Body;
};

void EFIAPI Ignore(EFI_EVENT, void*) {}

// Every buffer lies in runtime memory allocated before the end of DXE, as MM requires after its
// lock.
template <typename T>
T* RuntimePool(UINTN Size = sizeof(T)) {
  void* Buffer = nullptr;
  return EFI_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, Size, &Buffer))
             ? nullptr
             : static_cast<T*>(Buffer);
}

template <typename Request>
EFI_STATUS Send(EFI_MM_COMMUNICATION_PROTOCOL& Communication, LockBoxMessage<Request>& Message,
                LockBoxCommand Command) {
  Message.Header = {kLockBoxCommunicationGuid, sizeof(Request)};
  Message.Body.Header = {Command, sizeof(Request), EFI_SUCCESS};
  UINTN Size = sizeof Message;
  RETURN_IF_ERROR(Communication.Communicate(&Communication, &Message, &Size));
  return Message.Body.Header.ReturnStatus;
}

void SignalEndOfDxeAndLock() {
  EFI_EVENT EndOfDxe = nullptr;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr,
                                   &kEndOfDxeEventGroupGuid, &EndOfDxe))) {
    return;
  }
  gBS->SignalEvent(EndOfDxe);
  gBS->CloseEvent(EndOfDxe);
  EFI_HANDLE Handle = nullptr;
  gBS->InstallProtocolInterface(&Handle, &kDxeMmReadyToLockProtocolGuid, EFI_NATIVE_INTERFACE,
                                nullptr);
}

EFI_STATUS LockBoxProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_MM_COMMUNICATION_PROTOCOL* Communication = nullptr;
  RETURN_IF_ERROR(LocateProtocol(Communication));
  auto* const Save = RuntimePool<LockBoxMessage<LOCK_BOX_SAVE_REQUEST>>();
  auto* const Restore = RuntimePool<LockBoxMessage<LOCK_BOX_RESTORE_REQUEST>>();
  auto* const Source = RuntimePool<UINT8>(kBoxSize);
  auto* const Target = RuntimePool<UINT8>(kBoxSize);
  if (Save == nullptr || Restore == nullptr || Source == nullptr || Target == nullptr)
    return EFI_OUT_OF_RESOURCES;

  for (UINTN Index = 0; Index < kBoxSize; ++Index) Source[Index] = static_cast<UINT8>(Index * 7);
  Save->Body = {{}, kSavedBox, ToAddress(Source), kBoxSize};
  WriteDebugMessage(DEBUG_INFO, "LockBoxProbe: save %r\n",
                    Send(*Communication, *Save, LockBoxCommand::Save));
  // What the box keeps must not change with its source.
  SetMem(Source, kBoxSize, 0);

  SignalEndOfDxeAndLock();

  SetMem(Target, kBoxSize, 0xEE);
  Restore->Body = {{}, kSavedBox, ToAddress(Target), kBoxSize};
  const EFI_STATUS Restored = Send(*Communication, *Restore, LockBoxCommand::Restore);
  UINTN Differences = 0;
  for (UINTN Index = 0; Index < kBoxSize; ++Index) {
    if (Target[Index] != static_cast<UINT8>(Index * 7)) ++Differences;
  }
  WriteDebugMessage(DEBUG_INFO, "LockBoxProbe: restore after lock %r, %ld bytes, %ld differ\n",
                    Restored, Restore->Body.Length, Differences);

  Save->Body = {{}, kLateBox, ToAddress(Target), kBoxSize};
  WriteDebugMessage(DEBUG_INFO, "LockBoxProbe: save after lock %r\n",
                    Send(*Communication, *Save, LockBoxCommand::Save));
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(LockBoxProbeMain)
