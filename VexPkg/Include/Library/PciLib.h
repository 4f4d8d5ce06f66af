// PCI configuration space. The writers return the value written.
#pragma once

#include <Base/Types.h>

// Also the register's offset in the PCI Express configuration window.
constexpr UINTN PciAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return Bus << 20 | Device << 15 | Function << 12 | Register;
}

// Through ports 0xCF8 and 0xCFC, which reach registers below 0x100. Interrupts are held off and the
// address port is put back, so an interrupted access finds it as it was.
UINT8 PciCf8Read8(UINTN Address);
UINT16 PciCf8Read16(UINTN Address);
UINT32 PciCf8Read32(UINTN Address);
UINT8 PciCf8Write8(UINTN Address, UINT8 Value);
UINT16 PciCf8Write16(UINTN Address, UINT16 Value);
UINT32 PciCf8Write32(UINTN Address, UINT32 Value);
UINT8 PciCf8Or8(UINTN Address, UINT8 OrData);

// Through the configuration window in DXE and MM images on a machine that has one, else as above.
// A DXE or MM image that uses these depends on the PCD protocol.
UINT8 PciRead8(UINTN Address);
UINT16 PciRead16(UINTN Address);
UINT32 PciRead32(UINTN Address);
UINT8 PciWrite8(UINTN Address, UINT8 Value);
UINT16 PciWrite16(UINTN Address, UINT16 Value);
UINT32 PciWrite32(UINTN Address, UINT32 Value);

// The base of the window that those use, or 0. The platform supplies this.
UINT64 GetPciExpressWindow();
