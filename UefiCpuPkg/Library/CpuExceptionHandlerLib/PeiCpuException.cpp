// The PEI flavour. A PEI module may run before its globals can be written, so the bookkeeping
// lies in pool and is found through the IDT: entry 0 points at a copy of its stub, followed by the
// address of the data.
#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Register/Descriptor.h>

#include "ExceptionHandlerData.h"

extern "C" const UINT8 ExceptionStubsPei[];
extern "C" const UINT8 HookAfterTemplatePei[];

namespace {

// Stub 0's code, and then where the data lies. It is executed in place of stub 0.
struct EXCEPTION0_STUB_HEADER {
  UINT8 Code[kStubCopySize];
  EXCEPTION_HANDLER_DATA* Data;
};
static_assert(sizeof(EXCEPTION0_STUB_HEADER) == 24);

IDT_GATE& IdtEntry0() { return *ToPointer<IDT_GATE>(StoreIdtRegister().Base); }

EFI_STATUS ReserveHandoffVectors(const EFI_VECTOR_HANDOFF_INFO* VectorInfo,
                                 RESERVED_VECTOR_DATA* ReservedVectors) {
  if (VectorInfo == nullptr) return EFI_SUCCESS;
  for (; VectorInfo->Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY; ++VectorInfo) {
    if (VectorInfo->Attribute > EFI_VECTOR_HANDOFF_HOOK_AFTER) return EFI_INVALID_PARAMETER;
    if (VectorInfo->VectorNumber < kExceptionVectorCount) {
      ReservedVectors[VectorInfo->VectorNumber].Attribute = VectorInfo->Attribute;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EXCEPTION_HANDLER_DATA& GetExceptionHandlerData() {
  return *ToPointer<EXCEPTION0_STUB_HEADER>(IdtEntry0().Handler())->Data;
}

EFI_STATUS InitExceptionHandlers(const EFI_VECTOR_HANDOFF_INFO* VectorInfo) {
  auto* const ReservedVectors = static_cast<RESERVED_VECTOR_DATA*>(
      AllocPool(sizeof(RESERVED_VECTOR_DATA) * kExceptionVectorCount));
  ASSERT_NOT_NULL(ReservedVectors);
  SetMem(ReservedVectors, sizeof(RESERVED_VECTOR_DATA) * kExceptionVectorCount, 0xFF);
  RETURN_IF_ERROR(ReserveHandoffVectors(VectorInfo, ReservedVectors));

  auto* const ExceptionHandlerData =
      static_cast<EXCEPTION_HANDLER_DATA*>(AllocZeroPool(sizeof(EXCEPTION_HANDLER_DATA)));
  ASSERT_NOT_NULL(ExceptionHandlerData);
  ExceptionHandlerData->ReservedVectors = ReservedVectors;
  InitSpinLock(&ExceptionHandlerData->DisplayMessageSpinLock);
  InstallExceptionStubs({ExceptionStubsPei, HookAfterTemplatePei}, *ExceptionHandlerData);

  // The copy runs where it lies: PEI pool may hold code, and a DXE image asks for code pool.
  auto* const Exception0StubHeader = static_cast<EXCEPTION0_STUB_HEADER*>(
      AllocPoolOfType(sizeof(EXCEPTION0_STUB_HEADER), EfiBootServicesCode));
  ASSERT_NOT_NULL(Exception0StubHeader);
  IDT_GATE& Entry0 = IdtEntry0();
  CopyMem(Exception0StubHeader->Code, ToPointer(Entry0.Handler()), kStubCopySize);
  Exception0StubHeader->Data = ExceptionHandlerData;
  Entry0.SetHandler(ToAddress(Exception0StubHeader));
  return EFI_SUCCESS;
}
