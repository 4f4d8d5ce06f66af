#include "MmDirectCall.h"

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/CpuLib.h>
#include <Library/SwitchStackLib.h>
#include <Library/UefiLib.h>
#include <Protocol/MmConfiguration.h>
#include <Protocol/SmmControl2.h>

namespace {

// The crypto library switches to a stack of its own, so MM code needs no more than the MMI
// stack of the other build; this leaves it ample room.
constexpr UINTN kStackPages = 16;

constinit EFI_MM_ENTRY_POINT mEntry = nullptr;
constinit void* mStackTop = nullptr;
constinit bool mInMmi = false;

// One processor, without a save state: MM drivers find none to read.
constinit UINTN mSaveStateSize = 0;
constinit void* mSaveState = nullptr;

EFI_STATUS EFIAPI StartupThisAp(EFI_AP_PROCEDURE, UINTN, void*) { return EFI_INVALID_PARAMETER; }

void EFIAPI RunEntry(void* Return, void*) {
  const EFI_MM_ENTRY_CONTEXT Context{.MmStartupThisAp = StartupThisAp,
                                     .CurrentlyExecutingCpu = 0,
                                     .NumberOfCpus = 1,
                                     .CpuSaveStateSize = &mSaveStateSize,
                                     .CpuSaveState = &mSaveState};
  mEntry(&Context);
  ResumeFromJumpBuffer(static_cast<JUMP_BUFFER*>(Return), 1);
}

// EFI_NOT_READY     The foundation has not given its entry yet.
// EFI_DEVICE_ERROR  A periodic MMI, or one asked for while MM runs, which would take MM's stack
//                   from under it.
EFI_STATUS EFIAPI Trigger(const EFI_SMM_CONTROL2_PROTOCOL*, UINT8*, UINT8*, BOOLEAN Periodic,
                          UINTN) {
  if (Periodic) return EFI_DEVICE_ERROR;
  if (mEntry == nullptr) return EFI_NOT_READY;
  const InterruptGuard NoInterrupts;
  if (mInMmi) return EFI_DEVICE_ERROR;
  mInMmi = true;
  // SwitchStack does not return: the entry comes back through the jump buffer.
  JUMP_BUFFER Return;
  if (SetJump(&Return) == 0) SwitchStack(RunEntry, &Return, nullptr, mStackTop);
  mInMmi = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Clear(const EFI_SMM_CONTROL2_PROTOCOL*, BOOLEAN) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI RegisterMmEntry(const EFI_MM_CONFIGURATION_PROTOCOL*, EFI_MM_ENTRY_POINT Entry) {
  if (Entry == nullptr) return EFI_INVALID_PARAMETER;
  mEntry = Entry;
  return EFI_SUCCESS;
}

constinit EFI_MM_RESERVED_MMRAM_REGION mNoReservedRegions[] = {{0, 0}};
constinit EFI_MM_CONFIGURATION_PROTOCOL mConfiguration{mNoReservedRegions, RegisterMmEntry};
constinit EFI_SMM_CONTROL2_PROTOCOL mControl{Trigger, Clear, 0};

}  // namespace

EFI_STATUS MmDirectCallMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // MM pages, so the stack lies within the memory that MM keeps to itself.
  void* const Stack = AllocPages(kStackPages);
  if (Stack == nullptr) return EFI_OUT_OF_RESOURCES;
  mStackTop = AtOffset<UINT8>(Stack, PagesToSize(kStackPages));
  EFI_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(InstallProtocol(Handle, mConfiguration));
  return InstallProtocol(Handle, mControl);
}
