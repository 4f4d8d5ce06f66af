// Stands for the boot manager's part in MM: it signals the end of DXE and asks for SMRAM to be
// locked, then tries to open SMRAM again, which the lock must refuse, and to program the variable
// flash from outside MM, which the flash must ignore: with the fw_cfg file opt/corvat/flash-probe
// it does that and halts, so that the flash file shows no later write. When fw_cfg has the file
// opt/corvat/mm-fault, it then asks the fault probe in MM for that fault. It also hands MM a
// request that lies in SMRAM, as code that fills the MM foundation's mailbox itself could.
#include <Guid/EventGroup.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/IoLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Library/UefiLib.h>
#include <Platform/MemoryMap.h>
#include <Protocol/DxeMmReadyToLock.h>
#include <Protocol/MmCommunication.h>
#include <Protocol/MmCoreMailbox.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmControl2.h>

#include "../MmFaultProbe/MmFaultProbe.h"

namespace {

void EFIAPI Ignore(EFI_EVENT, void*) {}

// Code outside SMRAM for MM to call.
void EFIAPI Outside() { WriteDebugMessage(DEBUG_ERROR, "MmLockProbe: MM called out\n"); }

struct FaultMessage {
  EFI_MM_COMMUNICATE_HEADER Header;
  MM_FAULT_REQUEST Request;
};

// The message lies in runtime memory allocated before the end of DXE, as MM requires of every
// buffer; the memory that MM is to read is boot-services memory, which it must not.
constinit FaultMessage* mMessage = nullptr;
constinit UINT64* mBootServicesData = nullptr;

void PrepareFault() {
  gBS->AllocatePool(EfiRuntimeServicesData, sizeof *mMessage, reinterpret_cast<void**>(&mMessage));
  mBootServicesData = static_cast<UINT64*>(AllocZeroPool(sizeof *mBootServicesData));
  WriteDebugMessage(DEBUG_INFO, "MmLockProbe: message at 0x%p\n", mMessage);
}

// A request in memory that MM must not touch after the lock is refused, and MM goes on serving.
void SendRefusedThenHarmless() {
  EFI_MM_COMMUNICATION_PROTOCOL* Communication = nullptr;
  auto* const Refused = static_cast<FaultMessage*>(AllocZeroPool(sizeof(FaultMessage)));
  if (EFI_ERROR(LocateProtocol(Communication)) || Refused == nullptr || mMessage == nullptr) return;
  *Refused = {{kMmFaultProbeGuid, sizeof(MM_FAULT_REQUEST)}, {MmFaultReadOutside, 0}};
  UINTN Size = sizeof *Refused;
  WriteDebugMessage(DEBUG_INFO, "MmLockProbe: request in boot-services memory: %r\n",
                    Communication->Communicate(Communication, Refused, &Size));
  *mMessage = {{kMmFaultProbeGuid, sizeof(MM_FAULT_REQUEST)}, {MmFaultNone, 0}};
  Size = sizeof *mMessage;
  WriteDebugMessage(DEBUG_INFO, "MmLockProbe: harmless request: %r\n",
                    Communication->Communicate(Communication, mMessage, &Size));
}

// MM must refuse to take a request from SMRAM, whose bytes the caller cannot have written, and to
// write its answer over SMRAM. The communication protocol reads the header first, which outside
// SMM it cannot, so the request goes into the mailbox directly.
void SendFromSmram(const EFI_SMM_ACCESS2_PROTOCOL& Access) {
  constexpr UINTN kMaxRanges = 8;
  EFI_SMRAM_DESCRIPTOR Ranges[kMaxRanges];
  UINTN Size = sizeof Ranges;
  MM_CORE_MAILBOX* Mailbox = nullptr;
  EFI_SMM_CONTROL2_PROTOCOL* Control = nullptr;
  if (EFI_ERROR(Access.GetCapabilities(&Access, &Size, Ranges)) || Size < sizeof Ranges[0] ||
      EFI_ERROR(LocateProtocol(Mailbox)) || EFI_ERROR(LocateProtocol(Control))) {
    return;
  }
  const EFI_SMRAM_DESCRIPTOR& Last = Ranges[Size / sizeof Ranges[0] - 1];
  const UINT64 Buffer = Last.CpuStart + Last.PhysicalSize / 2;
  EFI_STATUS Status = EFI_NOT_READY;
  {
    const InterruptGuard NoInterrupts;
    Mailbox->Status = EFI_NOT_READY;
    Mailbox->CommSize = sizeof(EFI_MM_COMMUNICATE_HEADER) + sizeof(MM_FAULT_REQUEST);
    Mailbox->CommBuffer = Buffer;
    Status = Control->Trigger(Control, nullptr, nullptr, false, 0);
    if (!EFI_ERROR(Status)) Status = Mailbox->Status;
    Mailbox->CommBuffer = 0;
  }
  WriteDebugMessage(DEBUG_INFO, "MmLockProbe: request in SMRAM at 0x%lx: %r\n", Buffer, Status);
}

// A program command is the byte 0x10, then the data; a flash that took it would then read its
// status, not the array, until the read-array command 0xFF. The guest halts here, so that nothing
// writes to the flash afterwards.
[[noreturn]] void ProgramFlashFromOutside() {
  constexpr UINT64 kTarget = kVariableFlash.Base + 0x100;
  constexpr UINT8 kProgram = 0x10, kReadArray = 0xFF;
  const UINT8 Before = ReadMmio8(kTarget);
  const auto Data = static_cast<UINT8>(~Before);
  WriteMmio8(kTarget, kProgram);
  WriteMmio8(kTarget, Data);
  const UINT8 After = ReadMmio8(kTarget);
  WriteMmio8(kTarget, kReadArray);
  WriteDebugMessage(
      DEBUG_INFO,
      "MmLockProbe: program 0x%02x at 0x%lx from outside MM: reads 0x%02x, then 0x%02x\n", Data,
      kTarget, Before, After);
  for (;;) {
    DisableInterrupts();
    HaltProcessor();
  }
}

void RequestFault() {
  FwCfgProbe();
  UINT64 Kind = 0;
  if (EFI_ERROR(FwCfgReadFileDecimal("opt/corvat/mm-fault", &Kind))) return;
  EFI_MM_COMMUNICATION_PROTOCOL* Communication = nullptr;
  FaultMessage* const Message = mMessage;
  if (EFI_ERROR(LocateProtocol(Communication)) || Message == nullptr) return;
  const UINT64 Address =
      Kind == MmFaultCallOutside ? ToAddress(&Outside) : ToAddress(mBootServicesData);
  *Message = {{kMmFaultProbeGuid, sizeof(MM_FAULT_REQUEST)}, {Kind, Address}};
  WriteDebugMessage(DEBUG_INFO, "MmLockProbe: asking for fault %ld at 0x%lx\n", Kind, Address);
  UINTN Size = sizeof *Message;
  WriteDebugMessage(DEBUG_ERROR, "MmLockProbe: MM came back: %r\n",
                    Communication->Communicate(Communication, Message, &Size));
}

EFI_STATUS MmLockProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  PrepareFault();
  EFI_EVENT EndOfDxe = nullptr;
  RETURN_IF_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr,
                                     &kEndOfDxeEventGroupGuid, &EndOfDxe));
  gBS->SignalEvent(EndOfDxe);
  gBS->CloseEvent(EndOfDxe);

  EFI_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(&Handle, &kDxeMmReadyToLockProtocolGuid,
                                                EFI_NATIVE_INTERFACE, nullptr));
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  RETURN_IF_ERROR(LocateProtocol(Access));
  WriteDebugMessage(DEBUG_INFO, "MmLockProbe: open after lock %r, locked %d\n",
                    Access->Open(Access), Access->LockState);
  SendRefusedThenHarmless();
  SendFromSmram(*Access);
  FwCfgProbe();
  UINT16 Item = 0;
  UINTN Size = 0;
  if (!EFI_ERROR(FwCfgLookupFile("opt/corvat/flash-probe", &Item, &Size))) {
    ProgramFlashFromOutside();
  }
  RequestFault();
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(MmLockProbeMain)
