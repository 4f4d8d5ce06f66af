// What MM processor code needs to know of the virtual machine's processors: the two layouts of the
// save-state map that the hypervisor writes on MM entry.
#pragma once

#include <Protocol/SmmCpu.h>

// The map's SMM revision identifier, and whether its low half selects the 64-bit layout.
inline constexpr UINTN kSaveStateRevisionOffset = 0x2FC;
bool IsSaveStateMap64(const void* SaveState);

// Copies Width bytes of a register between Buffer and the map at SaveState.
// EFI_NOT_FOUND          The layout has no such register.
// EFI_INVALID_PARAMETER  Width is wider than the register.
// EFI_UNSUPPORTED        Writing a register that cannot be written.
EFI_STATUS ReadSaveStateRegister(const void* SaveState, UINTN Width,
                                 EFI_MM_SAVE_STATE_REGISTER Register, void* Buffer);
EFI_STATUS WriteSaveStateRegister(void* SaveState, UINTN Width, EFI_MM_SAVE_STATE_REGISTER Register,
                                  const void* Buffer);
