// The PI SMM CPU service protocol: the processors that MM knows, and changes to that set, which
// take effect when the MMI ends.
#pragma once

#include <Base/Guid.h>
#include <Pi/ApProcedure.h>
#include <Uefi/SystemContext.h>

struct EFI_SMM_CPU_SERVICE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "1D202CAB-C8AB-4D5C-94F7-3CFCC0D3D335"_guid;

  // EFI_NOT_FOUND  The slot is free.
  EFI_STATUS(EFIAPI* GetProcessorInfo)(const EFI_SMM_CPU_SERVICE_PROTOCOL* This,
                                       UINTN ProcessorNumber,
                                       EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer);
  EFI_STATUS(EFIAPI* SwitchBsp)(const EFI_SMM_CPU_SERVICE_PROTOCOL* This, UINTN ProcessorNumber);
  // ProcessorId is the APIC ID.
  // EFI_ALREADY_STARTED  It is known.
  EFI_STATUS(EFIAPI* AddProcessor)(const EFI_SMM_CPU_SERVICE_PROTOCOL* This, UINT64 ProcessorId,
                                   UINTN* ProcessorNumber);
  EFI_STATUS(EFIAPI* RemoveProcessor)(const EFI_SMM_CPU_SERVICE_PROTOCOL* This,
                                      UINTN ProcessorNumber);
  EFI_STATUS(EFIAPI* WhoAmI)(const EFI_SMM_CPU_SERVICE_PROTOCOL* This, UINTN* ProcessorNumber);
  EFI_STATUS(EFIAPI* RegisterExceptionHandler)(const EFI_SMM_CPU_SERVICE_PROTOCOL* This,
                                               EFI_EXCEPTION_TYPE ExceptionType,
                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);
};
