// The PI MM CPU I/O protocol: memory and port accesses for MM drivers.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

enum EFI_MM_IO_WIDTH : UINT32 { MM_IO_UINT8, MM_IO_UINT16, MM_IO_UINT32, MM_IO_UINT64 };

struct EFI_MM_CPU_IO_PROTOCOL;

// Moves Count elements between Buffer and consecutive addresses.
// EFI_INVALID_PARAMETER  Buffer is missing, or the space has no such width.
// EFI_UNSUPPORTED        The range is misaligned or leaves the space.
struct EFI_MM_IO_ACCESS {
  EFI_STATUS(EFIAPI* Read)(const EFI_MM_CPU_IO_PROTOCOL* This, EFI_MM_IO_WIDTH Width,
                           UINT64 Address, UINTN Count, void* Buffer);
  EFI_STATUS(EFIAPI* Write)(const EFI_MM_CPU_IO_PROTOCOL* This, EFI_MM_IO_WIDTH Width,
                            UINT64 Address, UINTN Count, const void* Buffer);
};

struct EFI_MM_CPU_IO_PROTOCOL {
  static constexpr EFI_GUID kGuid = "3242A9D8-CE70-4AA0-955D-5E7B140DE4D2"_guid;

  EFI_MM_IO_ACCESS Mem;
  EFI_MM_IO_ACCESS Io;
};
static_assert(sizeof(EFI_MM_CPU_IO_PROTOCOL) == 32);
