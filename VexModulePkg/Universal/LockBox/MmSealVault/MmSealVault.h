// The lock-box service: requests from DXE, and from PEI on an S3 wake, about the boxes in SMRAM.
#pragma once

#include <Pi/MmSystemTable.h>
#include <Uefi/SystemTable.h>

// Saving, updating and attribute changes stop at MM ready-to-lock; restoring goes on. The buffer is
// hostile: what it names is checked before anything is read or written, and the request is copied
// into SMRAM first. A request that is too short is answered with kLockBoxNotServed, one whose
// buffer touches SMRAM not at all.
EFI_STATUS EFIAPI MmSealVaultHandler(EFI_HANDLE DispatchHandle, const void* Context,
                                     void* CommBuffer, UINTN* CommBufferSize);

// Registers the handler and announces the service in the DXE database.
EFI_STATUS MmSealVaultDriverEntry();

// The library's start, the driver's, and the library's end when the driver's fails.
EFI_STATUS EFIAPI MmSealVaultImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
