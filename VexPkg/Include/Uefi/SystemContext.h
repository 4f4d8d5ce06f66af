// The state of an interrupted x64 processor, as UEFI defines it, and the exception vectors.
#pragma once

#include <Base/Types.h>

using EFI_EXCEPTION_TYPE = INTN;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_DEBUG = 1;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_BREAKPOINT = 3;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_INVALID_OPCODE = 6;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_DOUBLE_FAULT = 8;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_GP_FAULT = 13;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_PAGE_FAULT = 14;
inline constexpr EFI_EXCEPTION_TYPE EXCEPT_X64_VMM_COMMUNICATION = 29;

struct EFI_SYSTEM_CONTEXT_X64 {
  UINT64 ExceptionData;  // The error code, or 0.
  UINT8 FxSaveState[512];
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];  // Base, limit.
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 856);

// What a handler leaves in the context is what the processor resumes with.
using EFI_CPU_INTERRUPT_HANDLER = void(EFIAPI*)(EFI_EXCEPTION_TYPE InterruptType,
                                                EFI_SYSTEM_CONTEXT_X64* SystemContext);
