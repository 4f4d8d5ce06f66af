// The MM flavour: the data are globals, and handlers may be registered per vector.
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

#include "ExceptionHandlerData.h"

extern "C" const UINT8 ExceptionStubsMm[];
extern "C" const UINT8 HookAfterTemplateMm[];

namespace {

RESERVED_VECTOR_DATA mReservedVectors[kExceptionVectorCount];
EFI_CPU_INTERRUPT_HANDLER mExternalInterruptHandler[kExceptionVectorCount];
EXCEPTION_HANDLER_DATA mExceptionHandlerData = {
    .ReservedVectors = mReservedVectors, .ExternalInterruptHandler = mExternalInterruptHandler};

}  // namespace

EXCEPTION_HANDLER_DATA& GetExceptionHandlerData() { return mExceptionHandlerData; }

EFI_STATUS InitExceptionHandlers(const EFI_VECTOR_HANDOFF_INFO*) {
  SetMem(mReservedVectors, sizeof mReservedVectors, 0xFF);
  InitSpinLock(&mExceptionHandlerData.DisplayMessageSpinLock);
  InstallExceptionStubs({ExceptionStubsMm, HookAfterTemplateMm}, mExceptionHandlerData);
  return EFI_SUCCESS;
}

EFI_STATUS RegisterExceptionCallback(EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler) {
  if (Vector < 0 || static_cast<UINT64>(Vector) >= mExceptionHandlerData.IdtEntryCount ||
      mReservedVectors[Vector].Attribute == kVectorDoNotHook) {
    return EFI_UNSUPPORTED;
  }
  EFI_CPU_INTERRUPT_HANDLER& Slot = mExternalInterruptHandler[Vector];
  if (Handler != nullptr && Slot != nullptr) return EFI_ALREADY_STARTED;
  if (Handler == nullptr && Slot == nullptr) return EFI_INVALID_PARAMETER;
  Slot = Handler;
  return EFI_SUCCESS;
}
