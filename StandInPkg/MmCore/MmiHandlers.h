// The MMI handlers: those of a GUID, which MM communication reaches, and the root handlers, which
// run on every MMI.
#pragma once

#include <Pi/MmSystemTable.h>

namespace MmCore {

// A null HandlerType registers a root handler.
// EFI_INVALID_PARAMETER  Handler or DispatchHandle is missing.
// EFI_OUT_OF_RESOURCES
EFI_STATUS EFIAPI MmiHandlerRegister(EFI_MM_HANDLER_ENTRY_POINT Handler,
                                     const EFI_GUID* HandlerType, EFI_HANDLE* DispatchHandle);

// A handler may unregister itself, or another, while it runs.
// EFI_INVALID_PARAMETER  DispatchHandle is no registration.
EFI_STATUS EFIAPI MmiHandlerUnRegister(EFI_HANDLE DispatchHandle);

// Calls the handlers of HandlerType in the order of registration, until one answers
// EFI_INTERRUPT_PENDING, which is passed on.
// EFI_SUCCESS                        One handled the MMI.
// EFI_WARN_INTERRUPT_SOURCE_PENDING  None handled it, and one said that its source is pending.
// EFI_NOT_FOUND                      None handled it.
EFI_STATUS EFIAPI MmiManage(const EFI_GUID* HandlerType, const void* Context, void* CommBuffer,
                            UINTN* CommBufferSize);

}  // namespace MmCore
