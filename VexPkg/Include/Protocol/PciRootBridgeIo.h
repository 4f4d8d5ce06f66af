// The UEFI PCI root bridge I/O protocol: the memory, port and configuration spaces behind a bridge.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Uefi/Memory.h>

// A FIFO access keeps the device address, a fill access keeps the buffer address.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8,
  EfiPciWidthUint16,
  EfiPciWidthUint32,
  EfiPciWidthUint64,
  EfiPciWidthFifoUint8,
  EfiPciWidthFifoUint16,
  EfiPciWidthFifoUint32,
  EfiPciWidthFifoUint64,
  EfiPciWidthFillUint8,
  EfiPciWidthFillUint16,
  EfiPciWidthFillUint32,
  EfiPciWidthFillUint64,
  EfiPciWidthMaximum,
};

enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciOperationBusMasterRead,
  EfiPciOperationBusMasterWrite,
  EfiPciOperationBusMasterCommonBuffer,
  EfiPciOperationBusMasterRead64,
  EfiPciOperationBusMasterWrite64,
  EfiPciOperationBusMasterCommonBuffer64,
  EfiPciOperationMaximum,
};

// An address in configuration space. Registers from 0x100 on go in the upper half.
constexpr UINT64 EfiPciAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT32 Register) {
  const UINT64 Offset = Register < 0x100 ? Register : UINT64{Register} << 32;
  return (UINT64{Bus} << 24) | (UINT64{Device} << 16) | (UINT64{Function} << 8) | Offset;
}

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  static constexpr EFI_GUID kGuid = "2F707EBB-4A1A-11D4-9A38-0090273FC14D"_guid;

  using WIDTH = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH;

  // EFI_INVALID_PARAMETER  The width is wrong for the space, or the range leaves the space.
  // EFI_UNSUPPORTED        The address is not aligned to the width.
  struct ACCESS {
    EFI_STATUS(EFIAPI* Read)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, WIDTH Width, UINT64 Address,
                             UINTN Count, void* Buffer);
    EFI_STATUS(EFIAPI* Write)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, WIDTH Width, UINT64 Address,
                              UINTN Count, const void* Buffer);
  };

  // Reads until the bits of Mask equal Value, for at most Delay times 100 ns.
  using POLL = EFI_STATUS(EFIAPI*)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, WIDTH Width,
                                   UINT64 Address, UINT64 Mask, UINT64 Value, UINT64 Delay,
                                   UINT64* Result);

  EFI_HANDLE ParentHandle;
  POLL PollMem;
  POLL PollIo;
  ACCESS Mem;
  ACCESS Io;
  ACCESS Pci;
  EFI_STATUS(EFIAPI* CopyMem)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, WIDTH Width,
                              UINT64 DestAddress, UINT64 SrcAddress, UINTN Count);
  EFI_STATUS(EFIAPI* Map)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This,
                          EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation, void* HostAddress,
                          UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress,
                          void** Mapping);
  EFI_STATUS(EFIAPI* Unmap)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, void* Mapping);
  EFI_STATUS(EFIAPI* AllocateBuffer)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type,
                                     EFI_MEMORY_TYPE MemoryType, UINTN Pages, void** HostAddress,
                                     UINT64 Attributes);
  EFI_STATUS(EFIAPI* FreeBuffer)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINTN Pages,
                                 void* HostAddress);
  EFI_STATUS(EFIAPI* Flush)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetAttributes)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64* Supports,
                                    UINT64* Attributes);
  EFI_STATUS(EFIAPI* SetAttributes)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, UINT64 Attributes,
                                    UINT64* ResourceBase, UINT64* ResourceLength);

  // The bridge's bus, port and memory ranges, as <IndustryStandard/AcpiResource.h> descriptors that
  // remain the bridge's.
  EFI_STATUS(EFIAPI* Configuration)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, void** Resources);

  UINT32 SegmentNumber;
};
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);
