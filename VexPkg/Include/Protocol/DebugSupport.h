// The UEFI debug support protocol: the hooks that a debug agent sets on one processor architecture.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Uefi/SystemContext.h>

enum EFI_INSTRUCTION_SET_ARCHITECTURE : UINT32 {
  IsaIa32 = 0x014C,
  IsaX64 = 0x8664,
  IsaIpf = 0x0200,
  IsaEbc = 0x0EBC,
  IsaArm = 0x01C2,
  IsaAArch64 = 0xAA64,
};

using EFI_PERIODIC_CALLBACK = void(EFIAPI*)(EFI_SYSTEM_CONTEXT_X64* SystemContext);
using EFI_EXCEPTION_CALLBACK = void(EFIAPI*)(EFI_EXCEPTION_TYPE ExceptionType,
                                             EFI_SYSTEM_CONTEXT_X64* SystemContext);

struct EFI_DEBUG_SUPPORT_PROTOCOL {
  static constexpr EFI_GUID kGuid = "2755590C-6F3C-42FA-9EA4-A3BA543CDA25"_guid;

  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  EFI_STATUS(EFIAPI* GetMaximumProcessorIndex)(EFI_DEBUG_SUPPORT_PROTOCOL* This,
                                               UINTN* MaxProcessorIndex);
  // A null callback removes the one registered.
  EFI_STATUS(EFIAPI* RegisterPeriodicCallback)(EFI_DEBUG_SUPPORT_PROTOCOL* This,
                                               UINTN ProcessorIndex,
                                               EFI_PERIODIC_CALLBACK PeriodicCallback);
  EFI_STATUS(EFIAPI* RegisterExceptionCallback)(EFI_DEBUG_SUPPORT_PROTOCOL* This,
                                                UINTN ProcessorIndex,
                                                EFI_EXCEPTION_CALLBACK ExceptionCallback,
                                                EFI_EXCEPTION_TYPE ExceptionType);
  EFI_STATUS(EFIAPI* InvalidateInstructionCache)(EFI_DEBUG_SUPPORT_PROTOCOL* This,
                                                 UINTN ProcessorIndex, void* Start, UINT64 Length);
};
static_assert(offsetof(EFI_DEBUG_SUPPORT_PROTOCOL, GetMaximumProcessorIndex) == 8);
static_assert(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL) == 40);
