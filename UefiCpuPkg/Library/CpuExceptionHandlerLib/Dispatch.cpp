// What both flavours do: install the stubs in the IDT, and dispatch an exception to the #VC
// handler, to the handler that was there before, to a registered handler, or to the dump.
#include <algorithm>
#include <span>

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MemoryLib.h>
#include <Library/VmgExitLib.h>
#include <Register/Descriptor.h>

#include "ExceptionHandlerData.h"

namespace {

std::span<IDT_GATE> CurrentIdt(UINTN EntryCount) {
  return {ToPointer<IDT_GATE>(StoreIdtRegister().Base), EntryCount};
}

// The first entry stores the interrupted state and sends the exception to the old handler, which
// returns into the vector's copy of the hook-after stub; the second entry, on the same processor,
// puts the state back and goes on with this library's handling.
bool ChainAfterOldHandler(RESERVED_VECTOR_DATA& Reserved, UINTN Vector,
                          EXCEPTION_HANDLER_CONTEXT& Context) {
  EFI_SYSTEM_CONTEXT_X64& System = Context.System;
  for (;;) {
    if (AcquireSpinLockOrFail(&Reserved.SpinLock)) {
      Reserved.ApicId = ReadApicId();
      Reserved.OldSs = System.Ss;
      Reserved.OldSp = System.Rsp;
      Reserved.OldFlags = System.Rflags;
      Reserved.OldCs = System.Cs;
      Reserved.OldIp = System.Rip;
      Reserved.ExceptionData = System.ExceptionData;
      System.Rip = ToAddress(Reserved.HookAfterStubHeaderCode);
      System.Rflags &= ~RFLAGS_IF;
      Context.ExceptionDataFlag = ExceptionHasErrorCode(Vector);
      Context.OldIdtHandler = Reserved.ExceptionHandler;
      return true;
    }
    if (Reserved.ApicId == ReadApicId()) {
      System.Ss = Reserved.OldSs;
      System.Rsp = Reserved.OldSp;
      System.Rflags = Reserved.OldFlags;
      System.Cs = Reserved.OldCs;
      System.Rip = Reserved.OldIp;
      System.ExceptionData = Reserved.ExceptionData;
      ReleaseSpinLock(&Reserved.SpinLock);
      return false;
    }
    CpuPause();
  }
}

}  // namespace

void FixupExceptionStubs(const ExceptionStubs& Stubs, EXCEPTION_TEMPLATE_MAP& Map) {
  // The linker has written the entries' addresses into the stubs, so code pages stay read-only.
  Map = {.ExceptionStart = ToAddress(Stubs.Stubs),
         .ExceptionStubHeaderSize = kExceptionStubSize,
         .HookAfterStubHeaderStart = ToAddress(Stubs.HookAfterTemplate)};
  ASSERT_TEXT(Map.ExceptionStubHeaderSize <= 16, "TemplateMap.ExceptionStubHeaderSize <= 16");
}

void PatchStubVectorNumber(UINT8* StubCopy, UINTN Vector) {
  StubCopy[kStubVectorOffset] = static_cast<UINT8>(Vector);
}

void InstallExceptionStubs(const ExceptionStubs& Stubs, EXCEPTION_HANDLER_DATA& Data) {
  const UINTN Limit = StoreIdtRegister().Limit;
  Data.IdtEntryCount = std::min((Limit + 1) / sizeof(IDT_GATE), kExceptionVectorCount);
  EXCEPTION_TEMPLATE_MAP Map;
  FixupExceptionStubs(Stubs, Map);

  const UINT16 CodeSegment = ReadCodeSegment();
  const auto Idt = CurrentIdt(Data.IdtEntryCount);
  for (UINTN Vector = 0; Vector < Idt.size(); ++Vector) {
    IDT_GATE& Gate = Idt[Vector];
    RESERVED_VECTOR_DATA& Reserved = Data.ReservedVectors[Vector];
    Gate.Selector = CodeSegment;
    switch (Reserved.Attribute) {
      case kVectorDoNotHook:
        continue;
      case kVectorHookAfter:
        InitSpinLock(&Reserved.SpinLock);
        CopyMem(Reserved.HookAfterStubHeaderCode, Stubs.HookAfterTemplate, kExceptionStubSize);
        PatchStubVectorNumber(Reserved.HookAfterStubHeaderCode, Vector);
        [[fallthrough]];
      case kVectorHookBefore:
        Reserved.ExceptionHandler = Gate.Handler();
        break;
    }
    Gate.SetHandler(Map.ExceptionStart + Vector * Map.ExceptionStubHeaderSize);
  }
}

ExceptionOutcome HandleException(UINTN Vector, EXCEPTION_HANDLER_CONTEXT& Context) {
  EXCEPTION_HANDLER_DATA& Data = GetExceptionHandlerData();
  EFI_SYSTEM_CONTEXT_X64& System = Context.System;

  if (Vector == EXCEPT_X64_VMM_COMMUNICATION) {
    EFI_EXCEPTION_TYPE Raised = EXCEPT_X64_VMM_COMMUNICATION;
    if (VcExceptionHandler(Raised, System)) return ExceptionOutcome::Resume;
    Vector = static_cast<UINTN>(Raised);
  }

  const UINT32 Attribute =
      Vector < kExceptionVectorCount ? Data.ReservedVectors[Vector].Attribute : kVectorNotReserved;
  switch (Attribute) {
    case kVectorHookBefore:
      Context.ExceptionDataFlag = ExceptionHasErrorCode(Vector);
      Context.OldIdtHandler = Data.ReservedVectors[Vector].ExceptionHandler;
      break;
    case kVectorHookAfter:
      if (ChainAfterOldHandler(Data.ReservedVectors[Vector], Vector, Context)) {
        return ExceptionOutcome::Resume;
      }
      break;
    case kVectorNotReserved:
      break;
    default:
      return ExceptionOutcome::Stop;
  }

  if (Data.ExternalInterruptHandler != nullptr && Vector < kExceptionVectorCount &&
      Data.ExternalInterruptHandler[Vector] != nullptr) {
    Data.ExternalInterruptHandler[Vector](static_cast<EFI_EXCEPTION_TYPE>(Vector), &System);
    return ExceptionOutcome::Resume;
  }
  if (Vector >= kExceptionVectorCount) return ExceptionOutcome::Resume;

  while (!AcquireSpinLockOrFail(&Data.DisplayMessageSpinLock)) CpuPause();
  ReportUnhandledException(static_cast<EFI_EXCEPTION_TYPE>(Vector), System);
  ReleaseSpinLock(&Data.DisplayMessageSpinLock);

  // A handler that was there before may yet deal with it.
  return Attribute == kVectorHookBefore ? ExceptionOutcome::Resume : ExceptionOutcome::Stop;
}

extern "C" void DispatchException(UINTN Vector, EXCEPTION_HANDLER_CONTEXT* Context) {
  if (HandleException(Vector, *Context) == ExceptionOutcome::Stop) SpinForever();
}
