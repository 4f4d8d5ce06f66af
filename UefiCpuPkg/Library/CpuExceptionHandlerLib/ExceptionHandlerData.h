// What the exception stubs, the common entry and the dispatcher share.
#pragma once

#include <cstddef>

#include <Library/CpuExceptionHandlerLib.h>
#include <Library/SynchronizationLib.h>

inline constexpr UINTN kExceptionStubSize = 15;
inline constexpr UINTN kStubVectorOffset = 1;  // The operand of the first instruction, PUSH imm8.
inline constexpr UINTN kStubCopySize = 16;

// The record that the common entry builds on the stack: the UEFI context, then two words with which
// a handler asks to go on in the handler that was in the IDT before.
struct EXCEPTION_HANDLER_CONTEXT {
  EFI_SYSTEM_CONTEXT_X64 System;
  UINT64 ExceptionDataFlag;  // Non-zero: the error code stays on the stack for OldIdtHandler.
  UINT64 OldIdtHandler;      // Non-zero: continue there.
};
// ExceptionEntry.S stores the fields at these offsets.
static_assert(sizeof(EXCEPTION_HANDLER_CONTEXT) == 872);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, FxSaveState) == 8);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Dr0) == 520);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Rip) == 672);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, Rdi) == 728);
static_assert(offsetof(EFI_SYSTEM_CONTEXT_X64, R15) == 848);

enum : UINT32 {
  kVectorNotReserved = 0xFFFFFFFF,
  kVectorDoNotHook = EFI_VECTOR_HANDOFF_DO_NOT_HOOK,
  kVectorHookBefore = EFI_VECTOR_HANDOFF_HOOK_BEFORE,
  kVectorHookAfter = EFI_VECTOR_HANDOFF_HOOK_AFTER,
};

// One vector's bookkeeping: how it chains to the handler that was there before.
struct RESERVED_VECTOR_DATA {
  SPIN_LOCK SpinLock;
  UINT32 ApicId;
  UINT32 Attribute;
  UINT64 ExceptionHandler;
  UINT64 OldSs, OldSp, OldFlags, OldCs, OldIp, ExceptionData;
  UINT8 HookAfterStubHeaderCode[kStubCopySize];
};
static_assert(sizeof(RESERVED_VECTOR_DATA) == 88);

struct EXCEPTION_HANDLER_DATA {
  UINT64 IdtEntryCount;
  SPIN_LOCK DisplayMessageSpinLock;
  RESERVED_VECTOR_DATA* ReservedVectors;
  EFI_CPU_INTERRUPT_HANDLER* ExternalInterruptHandler;  // Null in PEI.
};
static_assert(sizeof(EXCEPTION_HANDLER_DATA) == 32);

struct EXCEPTION_TEMPLATE_MAP {
  UINT64 ExceptionStart;
  UINT64 ExceptionStubHeaderSize;
  UINT64 HookAfterStubHeaderStart;
};

// The stubs of one flavour, from ExceptionEntry.S: each vector's stub jumps to the common entry,
// whose address the linker has put into it, and the template jumps to the hook-after entry.
struct ExceptionStubs {
  const UINT8* Stubs;
  const UINT8* HookAfterTemplate;
};

void FixupExceptionStubs(const ExceptionStubs& Stubs, EXCEPTION_TEMPLATE_MAP& Map);
void PatchStubVectorNumber(UINT8* StubCopy, UINTN Vector);

// The steps of initialisation that both flavours share: reads the IDT and installs the stubs.
void InstallExceptionStubs(const ExceptionStubs& Stubs, EXCEPTION_HANDLER_DATA& Data);

// Called by the common entry, with interrupts off. Stops the processor when HandleException says
// so.
extern "C" void DispatchException(UINTN Vector, EXCEPTION_HANDLER_CONTEXT* Context);

enum class ExceptionOutcome { Resume, Stop };
ExceptionOutcome HandleException(UINTN Vector, EXCEPTION_HANDLER_CONTEXT& Context);

// Each flavour says where its data lies.
EXCEPTION_HANDLER_DATA& GetExceptionHandlerData();
