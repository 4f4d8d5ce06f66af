// CpuIo2Dxe: publishes the CPU I/O 2 protocol, the processor's own memory and port accesses.
#pragma once

#include <Protocol/CpuIo2.h>
#include <Uefi/SystemTable.h>

// The protocol's instance; its members check their parameters first.
extern EFI_CPU_IO2_PROTOCOL gCpuIo2;

// Installs the protocol on a new handle.
EFI_STATUS EFIAPI CpuIo2Initialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
