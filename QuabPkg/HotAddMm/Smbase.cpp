// The boot processor's side of a relocation.
#include "Smbase.h"

#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINT64 kPenLimit = 0xFFFFF;
// After the SMI IPI, the time the processor needs to go back to its pen.
constexpr UINTN kLeaveSmmMicroseconds = 10'000;

FIRST_SMI_HANDLER_CONTEXT& Context() {
  return *AtPhysical<FIRST_SMI_HANDLER_CONTEXT>(kFirstSmiContextAddress);
}

volatile UINT8& PenReady(UINT32 PenAddress) {
  return *AtPhysical<volatile UINT8>(PenAddress + kPenReadyOffset);
}

bool OpenGate(UINT32 ApicId) {
  UINT64 Expected = kClosedApicIdGate;
  if (__atomic_compare_exchange_n(&Context().ApicIdGate, &Expected, UINT64{ApicId}, false,
                                  __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    return true;
  }
  WriteDebugMessage(DEBUG_ERROR, "%a: ApicId=0x%08x ApicIdGate=0x%Lx: %r\n", "SmbaseRelocate",
                    ApicId, Expected, EFI_PROTOCOL_ERROR);
  return false;
}

}  // namespace

EFI_STATUS SmbaseAllocatePostSmmPen(UINT32& PenAddress) {
  if (mPostSmmPenSize > kPenReadyOffset) {
    WriteDebugMessage(DEBUG_ERROR, "%a: mPostSmmPenSize=%u: %r\n", "SmbaseAllocatePostSmmPen",
                      mPostSmmPenSize, EFI_BAD_BUFFER_SIZE);
    return EFI_BAD_BUFFER_SIZE;
  }
  EFI_PHYSICAL_ADDRESS Address = kPenLimit;
  const EFI_STATUS Status =
      gBS->AllocatePages(AllocateMaxAddress, EfiReservedMemoryType, 1, &Address);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "%a: AllocatePages(): %r\n", "SmbaseAllocatePostSmmPen", Status);
    return Status;
  }
  WriteDebugMessage(DEBUG_INFO, "%a: Post-SMM Pen at 0x%Lx\n", "SmbaseAllocatePostSmmPen", Address);
  PenAddress = static_cast<UINT32>(Address);
  return EFI_SUCCESS;
}

void SmbaseReleasePostSmmPen(UINT32 PenAddress) { gBS->FreePages(PenAddress, 1); }

void SmbaseReinstallPostSmmPen(UINT32 PenAddress) {
  if (mPostSmmPenSize != 0) CopyMem(AtPhysical(PenAddress), mPostSmmPen, mPostSmmPenSize);
}

void SmbaseInstallFirstSmiHandler() {
  CopyMem(AtPhysical(kDefaultSmiEntry), mFirstSmiHandler, mFirstSmiHandlerSize);
  Context().ApicIdGate = kClosedApicIdGate;
}

EFI_STATUS SmbaseRelocate(UINT32 ApicId, UINT64 Smbase, UINT32 PenAddress) {
  if (Smbase > UINT32_MAX) {
    WriteDebugMessage(DEBUG_ERROR, "%a: ApicId=0x%08x Smbase=0x%Lx: %r\n", "SmbaseRelocate", ApicId,
                      Smbase, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  Context().AboutToLeaveSmm = 0;
  PenReady(PenAddress) = 0;
  SendInitStartupSequence(ApicId, PenAddress);
  Context().NewSmbase = static_cast<UINT32>(Smbase);
  if (!OpenGate(ApicId)) return EFI_PROTOCOL_ERROR;

  // A processor that waited for its start-up IPI takes the hot-plug SMI at once, and INIT then
  // throws it out of SMM with the SMI lost: it reaches the pen without having relocated. One SMI
  // of its own brings it back into its first SMI.
  while (Context().AboutToLeaveSmm == 0) {
    if (PenReady(PenAddress) != 0) {
      SendSmiIpi(ApicId);
      while (Context().AboutToLeaveSmm == 0) CpuPause();
      PmTimerStall(kLeaveSmmMicroseconds);
      return EFI_SUCCESS;
    }
    CpuPause();
  }
  while (PenReady(PenAddress) == 0) CpuPause();
  return EFI_SUCCESS;
}
