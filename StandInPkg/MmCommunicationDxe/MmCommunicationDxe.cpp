// The MM communication protocol: a request goes into the MM foundation's mailbox, the MMI that the
// driver raises serves it, and the driver waits for the answer. The driver stays for the operating
// system: the variable services send their writes through it after ExitBootServices, so the
// protocol record, the mailbox and the MMI trigger are all runtime memory, and their pointers
// follow the change to virtual addresses.
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/MmCommunication.h>
#include <Protocol/MmCoreMailbox.h>
#include <Protocol/SmmControl2.h>
#include <Uefi/SystemTable.h>

namespace {

constinit MM_CORE_MAILBOX* mMailbox = nullptr;
constinit EFI_SMM_CONTROL2_PROTOCOL* mControl = nullptr;

// MM writes the status of its answer last. The MMI need not reach this processor before the
// trigger returns: QEMU's software emulation may take it a few blocks of instructions later, after
// a single read of the status would have found none. So the answer is waited for. The MMI is
// pending on this processor by then and comes as it runs on, so the wait counts polls rather than
// time, which goes on while the host holds the processor back; only a trigger that raised no MMI
// uses them all up.
constexpr UINTN kAnswerPolls = 1'000'000;

EFI_STATUS AwaitAnswer() {
  for (UINTN Poll = 0; Poll < kAnswerPolls; ++Poll) {
    const EFI_STATUS Status = mMailbox->Status;
    if (Status != EFI_NOT_READY) return Status;
    CpuPause();
  }
  return EFI_NOT_READY;
}

// CommBuffer is the physical address of the request, which is what MM reads; after the change to
// virtual addresses it may no longer be mapped here. A caller that gives CommSize is therefore
// never read through it: MM checks the header against that size itself. Without CommSize the
// size comes from the header, which only a caller during boot may rely on.
EFI_STATUS EFIAPI Communicate(const EFI_MM_COMMUNICATION_PROTOCOL*, void* CommBuffer,
                              UINTN* CommSize) {
  constexpr UINTN kHeaderSize = sizeof(EFI_MM_COMMUNICATE_HEADER);
  if (CommBuffer == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Size = 0;
  if (CommSize != nullptr) {
    Size = *CommSize;
    if (Size < kHeaderSize) return EFI_INVALID_PARAMETER;
  } else {
    const UINT64 MessageLength = static_cast<EFI_MM_COMMUNICATE_HEADER*>(CommBuffer)->MessageLength;
    if (__builtin_add_overflow(MessageLength, kHeaderSize, &Size)) return EFI_INVALID_PARAMETER;
  }

  // One request at a time: no interrupt, and so no notification, can come in between with
  // another. The priority stays, for MM drivers that start in this MMI call the boot services.
  // An MMI that another processor sends can come at any moment: the buffer's address, which
  // makes the request visible to MM, is written last.
  const InterruptGuard NoInterrupts;
  mMailbox->Status = EFI_NOT_READY;
  mMailbox->CommSize = Size;
  mMailbox->CommBuffer = ToAddress(CommBuffer);
  EFI_STATUS Status = mControl->Trigger(mControl, nullptr, nullptr, false, 0);
  if (!EFI_ERROR(Status)) Status = AwaitAnswer();
  if (Status == EFI_NOT_READY) {
    // MM answers every request it takes, so no MMI reached the MM foundation.
    WriteDebugMessage(DEBUG_ERROR, "MmCommunicationDxe: MM did not take the request at 0x%lx\n",
                      mMailbox->CommBuffer);
  }
  if (CommSize != nullptr) *CommSize = mMailbox->CommSize;
  mMailbox->CommBuffer = 0;
  return Status;
}

constinit EFI_MM_COMMUNICATION_PROTOCOL mCommunication{Communicate};

// The record itself is this image's data, which the relocation of the image moves.
void EFIAPI OnVirtualAddressChange(EFI_EVENT, void*) {
  gRT->ConvertPointer(0, reinterpret_cast<void**>(&mMailbox));
  gRT->ConvertPointer(0, reinterpret_cast<void**>(&mControl));
}

EFI_STATUS MmCommunicationMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(LocateProtocol(mMailbox));
  RETURN_IF_ERROR(LocateProtocol(mControl));
  EFI_EVENT Event = nullptr;
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY,
                                   OnVirtualAddressChange, nullptr, &Event));
  EFI_HANDLE Handle = ImageHandle;
  return InstallProtocol(Handle, mCommunication);
}

}  // namespace

UEFI_IMAGE_ENTRY(MmCommunicationMain)
