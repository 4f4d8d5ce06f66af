// What the HOBs say about memory: the UEFI memory map, and the DXE services' map of the address
// space, which only reports.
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
EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN* Count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** Map);
EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS Address,
                                           EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);

}  // namespace DxeCore
