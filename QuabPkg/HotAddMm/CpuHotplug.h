// HotAddMm: processors that QEMU adds while the firmware keeps MM. Each hot-plug MMI relocates the
// SMBASE of every new processor into the tile that the MM processor driver prepared, parks it in a
// pen below 1 MiB, and hands it to the driver.
#pragma once

#include <Pi/MmSystemTable.h>
#include <Uefi/SystemTable.h>

// EFI_UNSUPPORTED  There is no SMRAM at the default SMBASE, or no second processor slot: nothing
//                  can be hot-plugged, and the driver stays inactive.
// Anything else is fatal.
EFI_STATUS EFIAPI CpuHotplugEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The root MMI handler.
// EFI_WARN_INTERRUPT_SOURCE_QUIESCED  The MMI was no hot-plug request.
// EFI_INTERRUPT_PENDING               A fatal failure: the MMI was not handled.
EFI_STATUS EFIAPI CpuHotplugMmi(EFI_HANDLE DispatchHandle, const void* Context, void* CommBuffer,
                                UINTN* CommBufferSize);
