// What the HOBs say about memory: the UEFI memory map, and the DXE services' map of the address
// space, to which drivers may add devices.
#pragma once

#include <Pi/DxeServices.h>

namespace DxeCore {

// Fills gMemoryMap from the resource and allocation HOBs. The HOB list itself, from
// EfiMemoryBottom to EfiFreeMemoryBottom, stays boot-services data: no allocation HOB covers it,
// and the configuration database still lives in it. Volumes that lie in free memory are kept too.
// EFI_OUT_OF_RESOURCES  The map is full.
EFI_STATUS BuildMemoryMap(const void* HobList);

// Keeps the address space as the HOBs describe it, up to the width of the CPU HOB.
// EFI_OUT_OF_RESOURCES  It has too many ranges.
EFI_STATUS BuildMemorySpaceMap(const void* HobList);

// The DXE services. The map is a pool buffer for the caller to free.
//
// AddMemorySpace takes device memory, MMIO or reserved, where the map has nothing; other types
// are EFI_UNSUPPORTED. SetMemorySpaceAttributes changes one range of one descriptor at a time,
// to attributes within its capabilities (else EFI_UNSUPPORTED); MMIO that gains
// EFI_MEMORY_RUNTIME enters the UEFI memory map, for the operating system to map for the runtime
// services, and cannot lose it again (EFI_ACCESS_DENIED). Both give EFI_INVALID_PARAMETER for an
// empty or unaligned range, and EFI_OUT_OF_RESOURCES when a map is full.
EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS Base,
                                 UINT64 Length, UINT64 Capabilities);
EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                           UINT64 Attributes);
EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN* Count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** Map);
EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Address,
                                           EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);

}  // namespace DxeCore
