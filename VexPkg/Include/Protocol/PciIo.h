// The UEFI PCI I/O protocol: one function's configuration space, BARs and DMA.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Uefi/Memory.h>

// A FIFO access keeps the device address, a fill access keeps the buffer address.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8,
  EfiPciIoWidthUint16,
  EfiPciIoWidthUint32,
  EfiPciIoWidthUint64,
  EfiPciIoWidthFifoUint8,
  EfiPciIoWidthFifoUint16,
  EfiPciIoWidthFifoUint32,
  EfiPciIoWidthFifoUint64,
  EfiPciIoWidthFillUint8,
  EfiPciIoWidthFillUint16,
  EfiPciIoWidthFillUint32,
  EfiPciIoWidthFillUint64,
  EfiPciIoWidthMaximum,
};

enum EFI_PCI_IO_PROTOCOL_OPERATION : UINT32 {
  EfiPciIoOperationBusMasterRead,
  EfiPciIoOperationBusMasterWrite,
  EfiPciIoOperationBusMasterCommonBuffer,
  EfiPciIoOperationMaximum,
};

enum EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION : UINT32 {
  EfiPciIoAttributeOperationGet,
  EfiPciIoAttributeOperationSet,
  EfiPciIoAttributeOperationEnable,
  EfiPciIoAttributeOperationDisable,
  EfiPciIoAttributeOperationSupported,
  EfiPciIoAttributeOperationMaximum,
};

inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_IO = 0x0100;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_MEMORY = 0x0200;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;
inline constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE = 0x8000;

// As a BAR index: the offset is an absolute address.
inline constexpr UINT8 EFI_PCI_IO_PASS_THROUGH_BAR = 0xFF;

struct EFI_PCI_IO_PROTOCOL {
  static constexpr EFI_GUID kGuid = "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"_guid;

  using WIDTH = EFI_PCI_IO_PROTOCOL_WIDTH;

  // EFI_UNSUPPORTED  The BAR is not of this space, or the range leaves it.
  struct ACCESS {
    EFI_STATUS(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                             UINTN Count, void* Buffer);
    EFI_STATUS(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                              UINTN Count, const void* Buffer);
  };

  struct CONFIG_ACCESS {
    EFI_STATUS(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, WIDTH Width, UINT32 Offset, UINTN Count,
                             void* Buffer);
    EFI_STATUS(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, WIDTH Width, UINT32 Offset, UINTN Count,
                              const void* Buffer);
  };

  // Reads until the bits of Mask equal Value, for at most Delay times 100 ns.
  using POLL = EFI_STATUS(EFIAPI*)(EFI_PCI_IO_PROTOCOL* This, WIDTH Width, UINT8 BarIndex,
                                   UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay,
                                   UINT64* Result);

  POLL PollMem;
  POLL PollIo;
  ACCESS Mem;
  ACCESS Io;
  CONFIG_ACCESS Pci;
  EFI_STATUS(EFIAPI* CopyMem)(EFI_PCI_IO_PROTOCOL* This, WIDTH Width, UINT8 DestBarIndex,
                              UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count);
  EFI_STATUS(EFIAPI* Map)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                          void* HostAddress, UINTN* NumberOfBytes,
                          EFI_PHYSICAL_ADDRESS* DeviceAddress, void** Mapping);
  EFI_STATUS(EFIAPI* Unmap)(EFI_PCI_IO_PROTOCOL* This, void* Mapping);
  EFI_STATUS(EFIAPI* AllocateBuffer)(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE Type,
                                     EFI_MEMORY_TYPE MemoryType, UINTN Pages, void** HostAddress,
                                     UINT64 Attributes);
  EFI_STATUS(EFIAPI* FreeBuffer)(EFI_PCI_IO_PROTOCOL* This, UINTN Pages, void* HostAddress);
  EFI_STATUS(EFIAPI* Flush)(EFI_PCI_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                                  UINTN* DeviceNumber, UINTN* FunctionNumber);

  // Result is needed only to get the current or the supported attributes.
  EFI_STATUS(EFIAPI* Attributes)(EFI_PCI_IO_PROTOCOL* This,
                                 EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                 UINT64 Attributes, UINT64* Result);

  // *Resources receives <IndustryStandard/AcpiResource.h> descriptors, which the caller frees.
  // EFI_UNSUPPORTED  There is no such BAR.
  EFI_STATUS(EFIAPI* GetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT8 BarIndex, UINT64* Supports,
                                       void** Resources);
  EFI_STATUS(EFIAPI* SetBarAttributes)(EFI_PCI_IO_PROTOCOL* This, UINT64 Attributes, UINT8 BarIndex,
                                       UINT64* Offset, UINT64* Length);

  UINT64 RomSize;
  void* RomImage;
};
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);
