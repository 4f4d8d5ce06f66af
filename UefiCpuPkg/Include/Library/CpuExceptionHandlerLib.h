// Handlers for the 32 exception vectors. An exception that nobody handles is dumped on the first
// serial port and stops the processor.
//
// Link PeiCpuExceptionHandlerLib or MmCpuExceptionHandlerLib; code with handlers of its own that
// wants only the dump links CpuExceptionDumpLib.
#pragma once

#include <Base/Status.h>
#include <Ppi/VectorHandoffInfo.h>
#include <Uefi/SystemContext.h>

inline constexpr UINTN kExceptionVectorCount = 32;

constexpr bool ExceptionHasErrorCode(UINTN Vector) {
  constexpr UINT32 kErrorCodeVectors = 0x20227D00;
  return Vector < kExceptionVectorCount && (kErrorCodeVectors >> Vector & 1) != 0;
}

// Installs the handlers in the current IDT. VectorInfo, in PEI only, lists the vectors whose
// present handlers are to be kept or chained to.
// EFI_INVALID_PARAMETER  An entry has an unknown attribute.
EFI_STATUS InitExceptionHandlers(const EFI_VECTOR_HANDOFF_INFO* VectorInfo = nullptr);

// MM only. A null Handler removes the present one.
// EFI_UNSUPPORTED        The vector is not one of those installed.
// EFI_ALREADY_STARTED    It has a handler.
// EFI_INVALID_PARAMETER  It has none to remove.
EFI_STATUS RegisterExceptionCallback(EFI_EXCEPTION_TYPE Vector, EFI_CPU_INTERRUPT_HANDLER Handler);

void DumpExceptionContext(EFI_EXCEPTION_TYPE Vector, const EFI_SYSTEM_CONTEXT_X64& Context);

// Names the image that contains Address. The search can fault, so this comes last.
void DumpImageInfoAtIp(UINTN Address);

// Initialises the serial port, then makes both dumps.
void ReportUnhandledException(EFI_EXCEPTION_TYPE Vector, const EFI_SYSTEM_CONTEXT_X64& Context);
