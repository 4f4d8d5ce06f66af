// The PI SMM access protocol: where SMRAM is, and whether it is visible outside SMM.
#pragma once

#include <Base/Status.h>
#include <Pi/Smram.h>

struct EFI_SMM_ACCESS2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "C2702B74-800C-4131-8746-8FB5B89CE4AC"_guid;

  // EFI_DEVICE_ERROR  SMRAM is locked.
  EFI_STATUS(EFIAPI* Open)(EFI_SMM_ACCESS2_PROTOCOL* This);
  EFI_STATUS(EFIAPI* Close)(EFI_SMM_ACCESS2_PROTOCOL* This);

  // EFI_DEVICE_ERROR  SMRAM is open.
  EFI_STATUS(EFIAPI* Lock)(EFI_SMM_ACCESS2_PROTOCOL* This);

  // EFI_BUFFER_TOO_SMALL  *SmramMapSize now holds the bytes needed.
  EFI_STATUS(EFIAPI* GetCapabilities)(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize,
                                      EFI_SMRAM_DESCRIPTOR* SmramMap);
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
