#include "SmiIdt.h"

#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/CpuExceptionHandlerLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageLookupLib.h>
#include <Library/MemoryLib.h>
#include <Library/SynchronizationLib.h>
#include <Register/Descriptor.h>
#include <Register/Paging.h>

#include "CpuPrivate.h"
#include "Protection.h"
#include "Relocation.h"
#include "SmramLayout.h"

DESCRIPTOR_REGISTER gcSmiIdtr{};

namespace {

constexpr UINT16 kSmiIdtLimit = kExceptionVectorCount * sizeof(IDT_GATE) - 1;
constexpr EFI_EXCEPTION_TYPE kPageFault = 14;
constexpr UINT8 kKnownGoodStack = 1;

constinit SPIN_LOCK mPageFaultLock = kSpinLockReleased;

[[noreturn]] void Stop() {
  for (;;) HaltProcessor();
}

void DescribeModule(UINT64 Address) {
  const UINTN Base = FindImageBaseByAddress(Address);
  if (Base == 0) return;
  WriteDebugMessage(DEBUG_ERROR, "It is invoked from the instruction before IP(0x%p)", Address);
  if (const CHAR8* const Name = GetImagePdbPath(ToPointer(Base))) {
    WriteDebugMessage(DEBUG_ERROR, " in module (%a)\n", Name);
  }
}

UINT64 ReturnAddressOf(const EFI_SYSTEM_CONTEXT_X64& Context) {
  return *ToPointer<const UINT64>(Context.Rsp);
}

}  // namespace

void InitializeSmiIdt() {
  auto* const Table = AllocPagesOfType(EfiRuntimeServicesCode, 1);
  gcSmiIdtr = {kSmiIdtLimit, ToAddress(Table)};
  ASSERT_TEXT(gcSmiIdtr.Base != 0, "gcSmiIdtr.Base != 0");
  ZeroMem(Table, EFI_PAGE_SIZE);
  const InterruptGuard NoInterrupts;
  const DESCRIPTOR_REGISTER Previous = StoreIdtRegister();
  LoadIdtRegister(gcSmiIdtr);
  ASSERT_SUCCEEDS(InitExceptionHandlers());
  LoadIdtRegister(Previous);
}

void UseKnownGoodStackForPageFaults() {
  ToPointer<IDT_GATE>(gcSmiIdtr.Base)[kPageFault].Ist = kKnownGoodStack;
}

EFI_STATUS EFIAPI RegisterExceptionHandler(const EFI_SMM_CPU_SERVICE_PROTOCOL*,
                                           EFI_EXCEPTION_TYPE ExceptionType,
                                           EFI_CPU_INTERRUPT_HANDLER InterruptHandler) {
  return RegisterExceptionCallback(ExceptionType, InterruptHandler);
}

void EFIAPI MmPageFaultHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT_X64* Context) {
  ASSERT(InterruptType == kPageFault);
  AcquireSpinLock(&mPageFaultLock);
  const UINT64 Address = ReadCr2();
  const bool IsFetch = (Context->ExceptionData & kPageFaultInstructionFetch) != 0;
  const UINT8 Bits = mProtection.Tables.PhysicalAddressBits;

  const bool InSmram = Address - mCpuHotPlugData.SmrrBase < mCpuHotPlugData.SmrrSize;
  const bool Unsupported = Address >= UINT64{1} << (Bits - 1);
  if (!Unsupported && !InSmram && !IsFetch && !IsForbiddenAccess(Address)) {
    // A page outside SMRAM that MM may read: it is mapped, and the access tried again.
    MapMissingPage(Address);
    ReleaseSpinLock(&mPageFaultLock);
    return;
  }

  DumpExceptionContext(InterruptType, *Context);
  if (Unsupported) {
    WriteDebugMessage(DEBUG_ERROR, "Do not support address 0x%lx by processor!\n", Address);
  } else if (InSmram) {
    const UINT64 Guard = mProtection.Stacks + GetCpuIndex() * mProtection.StackSize + EFI_PAGE_SIZE;
    if (Address - Guard < EFI_PAGE_SIZE) {
      WriteDebugMessage(DEBUG_ERROR, "SMM stack overflow!\n");
    } else if (IsFetch) {
      WriteDebugMessage(DEBUG_ERROR, "SMM exception at execution (0x%lx)\n", Address);
      DescribeModule(ReturnAddressOf(*Context));
    } else {
      WriteDebugMessage(DEBUG_ERROR, "SMM exception at access (0x%lx)\n", Address);
      DescribeModule(Context->Rip);
    }
  } else if (IsFetch) {
    WriteDebugMessage(
        DEBUG_ERROR, "Code executed on IP(0x%lx) out of SMM range after SMM is locked!\n", Address);
    DescribeModule(ReturnAddressOf(*Context));
  } else {
    WriteDebugMessage(DEBUG_ERROR, "Access SMM communication forbidden address (0x%lx)!\n",
                      Address);
    DescribeModule(Context->Rip);
  }
  Stop();
}
