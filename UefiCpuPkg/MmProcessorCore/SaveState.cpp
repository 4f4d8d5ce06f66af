#include "SaveState.h"

#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/SmmCpuFeaturesLib.h>

namespace {

bool IsPresent(const SAVE_STATE_VIEW& View, UINTN CpuIndex) { return View.IsPresent(CpuIndex); }

}  // namespace

EFI_STATUS ReadCpuSaveState(const SAVE_STATE_VIEW& View, UINTN Width,
                            EFI_MM_SAVE_STATE_REGISTER Register, UINTN CpuIndex, void* Buffer) {
  if (CpuIndex >= View.NumberOfCpus || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  SpeculationFence();
  if (Register == EFI_MM_SAVE_STATE_REGISTER_PROCESSOR_ID) {
    if (Width != sizeof(UINT64)) return EFI_INVALID_PARAMETER;
    if (!IsPresent(View, CpuIndex)) return EFI_NOT_FOUND;
    CopyMem(Buffer, &View.ProcessorInfo[CpuIndex].ProcessorId, sizeof(UINT64));
    return EFI_SUCCESS;
  }
  if (!IsPresent(View, CpuIndex)) return EFI_INVALID_PARAMETER;
  const void* const Map = View.CpuSaveState[CpuIndex];
  if (Register == EFI_MM_SAVE_STATE_REGISTER_LMA) {
    if (Width != sizeof(UINT8)) return EFI_INVALID_PARAMETER;
    *static_cast<UINT8*>(Buffer) = IsSaveStateMap64(Map) ? EFI_MM_SAVE_STATE_REGISTER_LMA_64BIT
                                                         : EFI_MM_SAVE_STATE_REGISTER_LMA_32BIT;
    return EFI_SUCCESS;
  }
  if (Register == EFI_MM_SAVE_STATE_REGISTER_IO) return EFI_NOT_FOUND;
  return ReadSaveStateRegister(Map, Width, Register, Buffer);
}

EFI_STATUS WriteCpuSaveState(const SAVE_STATE_VIEW& View, UINTN Width,
                             EFI_MM_SAVE_STATE_REGISTER Register, UINTN CpuIndex,
                             const void* Buffer) {
  if (CpuIndex >= View.NumberOfCpus || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  SpeculationFence();
  if (Register == EFI_MM_SAVE_STATE_REGISTER_PROCESSOR_ID) return EFI_SUCCESS;
  if (!IsPresent(View, CpuIndex)) return EFI_INVALID_PARAMETER;
  if (Register == EFI_MM_SAVE_STATE_REGISTER_LMA) return EFI_SUCCESS;
  if (Register == EFI_MM_SAVE_STATE_REGISTER_IO) return EFI_NOT_FOUND;
  return WriteSaveStateRegister(View.CpuSaveState[CpuIndex], Width, Register, Buffer);
}
