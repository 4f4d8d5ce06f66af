// Save-state access for MM handlers: the bounds and presence checks, and the pseudo-registers,
// in front of the map layouts of the virtual machine.
#pragma once

#include <Pi/ApProcedure.h>
#include <Protocol/SmmCpu.h>

// What the checks need of the driver's state during an MMI.
struct SAVE_STATE_VIEW {
  UINTN NumberOfCpus;  // Of the MM system table.
  void* const* CpuSaveState;
  const EFI_PROCESSOR_INFORMATION* ProcessorInfo;
  bool (*IsPresent)(UINTN Slot);  // Whether the slot took part in this MMI.
};

// The statuses of EFI_SMM_CPU_PROTOCOL.
EFI_STATUS ReadCpuSaveState(const SAVE_STATE_VIEW& View, UINTN Width,
                            EFI_MM_SAVE_STATE_REGISTER Register, UINTN CpuIndex, void* Buffer);
EFI_STATUS WriteCpuSaveState(const SAVE_STATE_VIEW& View, UINTN Width,
                             EFI_MM_SAVE_STATE_REGISTER Register, UINTN CpuIndex,
                             const void* Buffer);
