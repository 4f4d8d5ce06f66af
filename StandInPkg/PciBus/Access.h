// The accesses that the root bridge and the PCI functions share: ports, memory and configuration
// space, in the widths and repetitions of the PCI protocols.
#pragma once

#include <Protocol/PciRootBridgeIo.h>

enum class PciSpace { Memory, Io, Config };

// Width is a root bridge width; the PCI I/O widths have the same values. Address is a port, a
// physical address or, for configuration space, the offset of <Library/PciLib.h>'s PciAddress.
// The caller has checked the range.
// EFI_INVALID_PARAMETER  The width is unknown, or the buffer missing.
// EFI_UNSUPPORTED        The address is not aligned to the width.
EFI_STATUS AccessPciSpace(PciSpace Space, bool IsWrite, UINT32 Width, UINT64 Address, UINTN Count,
                          void* Buffer);

// DMA for the bus master operations of both protocols. Addresses are host addresses: QEMU's
// machines have no IOMMU here. Without dual address cycles a buffer lies below 4 GiB.
// EFI_INVALID_PARAMETER  A pointer is missing, Type is not AllocateAnyPages, or MemoryType is not
//                        boot- or runtime-services data.
// EFI_UNSUPPORTED        Attributes other than write combining, caching or dual address cycles.
EFI_STATUS MapHostAddress(void* HostAddress, UINTN* NumberOfBytes,
                          EFI_PHYSICAL_ADDRESS* DeviceAddress, void** Mapping);
EFI_STATUS AllocateDmaBuffer(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                             void** HostAddress, UINT64 Attributes);

// The bytes of one element of a width, and those that Count of them cover.
UINTN PciWidthSize(UINT32 Width);
UINT64 PciAccessSpan(UINT32 Width, UINTN Count);

// Reads until (value & Mask) == Value, for at most Delay units of 100 ns.
// EFI_TIMEOUT  The time passed; *Result is the last value read.
EFI_STATUS PollPciSpace(PciSpace Space, UINT32 Width, UINT64 Address, UINT64 Mask, UINT64 Value,
                        UINT64 Delay, UINT64* Result);
