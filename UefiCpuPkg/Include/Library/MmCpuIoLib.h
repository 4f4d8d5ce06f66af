// The members of the MM CPU I/O protocol: memory and port accesses whose parameters are checked
// first. PortAccessMm publishes them; the MM foundation serves them until it does.
#pragma once

#include <Protocol/MmCpuIo.h>

// Each moves Count elements of the width, one access each, in ascending order.
// EFI_INVALID_PARAMETER  Width is above 64 bits (32 for ports), or Buffer is null.
// EFI_UNSUPPORTED        The range passes the end of the space, or Address is not aligned.
EFI_STATUS EFIAPI MmCpuMemRead(const EFI_MM_CPU_IO_PROTOCOL* This, EFI_MM_IO_WIDTH Width,
                               UINT64 Address, UINTN Count, void* Buffer);
EFI_STATUS EFIAPI MmCpuMemWrite(const EFI_MM_CPU_IO_PROTOCOL* This, EFI_MM_IO_WIDTH Width,
                                UINT64 Address, UINTN Count, const void* Buffer);
EFI_STATUS EFIAPI MmCpuIoRead(const EFI_MM_CPU_IO_PROTOCOL* This, EFI_MM_IO_WIDTH Width,
                              UINT64 Address, UINTN Count, void* Buffer);
EFI_STATUS EFIAPI MmCpuIoWrite(const EFI_MM_CPU_IO_PROTOCOL* This, EFI_MM_IO_WIDTH Width,
                               UINT64 Address, UINTN Count, const void* Buffer);
