// A legacy virtio device on PCI as its drivers see it: whether a function is one, and its
// registers in the port BAR.
#pragma once

#include <IndustryStandard/Virtio.h>
#include <Protocol/PciIo.h>

namespace Virtio {

inline constexpr UINT8 kPortBar = 0;

// True for a transitional virtio function of the given subsystem (block, network, ...).
inline bool IsTransitional(EFI_PCI_IO_PROTOCOL& Pci, UINT16 Subsystem) {
  UINT16 Ids[2];
  UINT16 Found;
  if (EFI_ERROR(Pci.Pci.Read(&Pci, EfiPciIoWidthUint16, 0, 2, Ids)) ||
      EFI_ERROR(Pci.Pci.Read(&Pci, EfiPciIoWidthUint16, kSubsystemIdRegister, 1, &Found))) {
    return false;
  }
  return Ids[0] == kVendorId && Ids[1] >= kFirstTransitionalId && Ids[1] <= kLastTransitionalId &&
         Found == Subsystem;
}

template <typename Value>
constexpr EFI_PCI_IO_PROTOCOL_WIDTH kPortWidth = sizeof(Value) == 1   ? EfiPciIoWidthUint8
                                                 : sizeof(Value) == 2 ? EfiPciIoWidthUint16
                                                                      : EfiPciIoWidthUint32;

// One legacy register; a failed access reads as 0.
template <typename Value>
Value ReadRegister(EFI_PCI_IO_PROTOCOL& Pci, UINT16 Register) {
  Value Read = 0;
  Pci.Io.Read(&Pci, kPortWidth<Value>, kPortBar, Register, 1, &Read);
  return Read;
}

template <typename Value>
void WriteRegister(EFI_PCI_IO_PROTOCOL& Pci, UINT16 Register, Value Written) {
  Pci.Io.Write(&Pci, kPortWidth<Value>, kPortBar, Register, 1, &Written);
}

}  // namespace Virtio
