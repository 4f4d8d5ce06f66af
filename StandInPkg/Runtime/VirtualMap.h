// The change to virtual addresses, which the operating system asks for once, after boot services.
#pragma once

#include <Protocol/RuntimeHandOff.h>
#include <Uefi/SystemTable.h>

namespace Runtime {

// SetVirtualAddressMap: runs the members of the virtual address change group, converts the
// runtime services table and the system table's pointers, and relocates the runtime images,
// the one at LastImageBase (the caller's own) last.
// EFI_UNSUPPORTED        Before ExitBootServices, or a second time.
// EFI_INVALID_PARAMETER  The map is malformed.
// EFI_NO_MAPPING         A runtime image has no virtual address.
EFI_STATUS ChangeToVirtual(RUNTIME_HAND_OFF_PROTOCOL& HandOff, EFI_SYSTEM_TABLE& System,
                           UINTN MapSize, UINTN DescriptorSize, UINT32 Version,
                           const EFI_MEMORY_DESCRIPTOR* Map, EFI_PHYSICAL_ADDRESS LastImageBase);

// ConvertPointer, which works only while ChangeToVirtual runs.
// EFI_NOT_FOUND  No runtime range of the map holds the address.
EFI_STATUS ConvertAddress(UINTN Disposition, void** Address);

}  // namespace Runtime
