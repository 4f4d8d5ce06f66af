// The PI CPU I/O 2 protocol: the processor's memory and port accesses for DXE drivers and
// applications.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// A FIFO access keeps the device address, a fill access keeps the buffer address.
enum EFI_CPU_IO_PROTOCOL_WIDTH : UINT32 {
  EfiCpuIoWidthUint8,
  EfiCpuIoWidthUint16,
  EfiCpuIoWidthUint32,
  EfiCpuIoWidthUint64,
  EfiCpuIoWidthFifoUint8,
  EfiCpuIoWidthFifoUint16,
  EfiCpuIoWidthFifoUint32,
  EfiCpuIoWidthFifoUint64,
  EfiCpuIoWidthFillUint8,
  EfiCpuIoWidthFillUint16,
  EfiCpuIoWidthFillUint32,
  EfiCpuIoWidthFillUint64,
  EfiCpuIoWidthMaximum,
};

struct EFI_CPU_IO2_PROTOCOL;

// Moves Count elements between Buffer and the space.
// EFI_INVALID_PARAMETER  Buffer is missing, or the space has no such width (ports have no 64-bit
//                        one).
// EFI_UNSUPPORTED        The range is misaligned or leaves the space.
struct EFI_CPU_IO_PROTOCOL_ACCESS {
  EFI_STATUS(EFIAPI* Read)(EFI_CPU_IO2_PROTOCOL* This, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, void* Buffer);
  EFI_STATUS(EFIAPI* Write)(EFI_CPU_IO2_PROTOCOL* This, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                            UINT64 Address, UINTN Count, void* Buffer);
};

struct EFI_CPU_IO2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "AD61F191-AE5F-4C0E-B9FA-E869D288C64F"_guid;

  EFI_CPU_IO_PROTOCOL_ACCESS Mem;
  EFI_CPU_IO_PROTOCOL_ACCESS Io;
};
static_assert(sizeof(EFI_CPU_IO2_PROTOCOL) == 32);
