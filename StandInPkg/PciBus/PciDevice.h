// One function on the bus, as the PCI I/O protocol.
#pragma once

#include <Library/DeviceDriverLib.h>
#include <Protocol/PciIo.h>

#include "Access.h"
#include "Enumerator.h"

class PciDevice {
 public:
  explicit PciDevice(const PciFunction& Function);

  ChildDevice Child;
  EFI_PCI_IO_PROTOCOL Protocol{};
  PCI_DEVICE_PATH Node;

  EFI_STATUS AccessBar(PciSpace Space, bool IsWrite, UINT32 Width, UINT8 BarIndex, UINT64 Offset,
                       UINTN Count, void* Buffer);
  EFI_STATUS AccessConfig(bool IsWrite, UINT32 Width, UINT32 Offset, UINTN Count, void* Buffer);
  EFI_STATUS PollBar(PciSpace Space, UINT32 Width, UINT8 BarIndex, UINT64 Offset, UINT64 Mask,
                     UINT64 Value, UINT64 Delay, UINT64* Result);
  EFI_STATUS GetLocation(UINTN* Segment, UINTN* Bus, UINTN* Device, UINTN* Function);
  EFI_STATUS Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                        UINT64* Result);
  EFI_STATUS GetBarAttributes(UINT8 BarIndex, UINT64* Supports, void** Resources);

 private:
  UINTN ConfigAddress(UINTN Offset) const;
  // The absolute address of a range of a BAR of this space.
  EFI_STATUS Locate(PciSpace Space, UINT8 BarIndex, UINT64 Offset, UINT64 Span, UINT64& Address);

  PciFunction mFunction;
  UINT64 mAttributes = 0;
};
