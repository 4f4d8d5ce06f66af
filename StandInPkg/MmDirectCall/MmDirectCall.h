// The MMI of the build without SMRAM. There MM lies in ordinary memory, and an MMI is a call: the
// SMM control protocol's Trigger calls the MM foundation's entry with interrupts off, on a stack
// of MM's own, and returns when the entry does.
//
// The foundation starts this driver first, outside any MMI. It offers the MM configuration
// protocol, as the processor driver of the other build does, and so takes the foundation's entry;
// the other MM drivers then start inside a call of Trigger. The driver stays for the operating
// system, whose variable writes come through Trigger. Nothing of it is converted at the change to
// virtual addresses: the MM foundation and its drivers keep the physical addresses at which they
// were loaded, and the operating system keeps runtime memory mapped one to one as well.
#pragma once

#include <Base/Status.h>
#include <Uefi/SystemTable.h>

// Allocates the stack and installs both protocols in the DXE database.
// EFI_OUT_OF_RESOURCES
EFI_STATUS MmDirectCallMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
