// PortAccessMm: publishes the MM CPU I/O protocol and the CPU I/O member of the MM system table.
#pragma once

#include <Library/MmCpuIoLib.h>
#include <Uefi/SystemTable.h>

// Fills the CPU I/O member of the MM system table, and installs the protocol on a new handle.
EFI_STATUS EFIAPI CpuIo2MmInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
