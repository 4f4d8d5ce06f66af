// Calls to the hypervisor under AMD SEV-ES, and the #VC handler that makes them on behalf of
// intercepted instructions.
#pragma once

#include <Register/Ghcb.h>
#include <Uefi/SystemContext.h>

// Returns 0, or the exception to raise in the event-injection format: a #UD or a #GP.
UINT64 VmgExit(GHCB* Ghcb, UINT64 ExitCode, UINT64 ExitInfo1, UINT64 ExitInfo2);

// The VMGEXIT instruction. A host test supplies the hypervisor by defining this.
void IssueVmgExit();

// Emulates the instruction at RIP and steps over it. When it cannot, it returns false with the
// exception to raise instead in ExceptionType and Context.ExceptionData.
bool VcExceptionHandler(EFI_EXCEPTION_TYPE& ExceptionType, EFI_SYSTEM_CONTEXT_X64& Context);
