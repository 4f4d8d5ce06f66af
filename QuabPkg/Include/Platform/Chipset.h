// The two chipsets that QEMU offers, i440FX with PIIX4 ("pc") and Q35 with ICH9, and what differs
// between them.
#pragma once

#include <Library/PciLib.h>

constexpr UINTN HostBridgeRegister(UINTN Offset) { return PciAddress(0, 0, 0, Offset); }
constexpr UINTN Ich9LpcRegister(UINTN Offset) { return PciAddress(0, 0x1F, 0, Offset); }
constexpr UINTN Piix4PowerRegister(UINTN Offset) { return PciAddress(0, 1, 3, Offset); }

inline constexpr UINTN kHostBridgeDeviceIdRegister = HostBridgeRegister(0x02);
inline constexpr UINT16 kI440FxDeviceId = 0x1237;
inline constexpr UINT16 kQ35DeviceId = 0x29C0;

inline constexpr UINTN kQ35PciExpressBaseLow = HostBridgeRegister(0x60);
inline constexpr UINTN kQ35PciExpressBaseHigh = HostBridgeRegister(0x64);
inline constexpr UINT32 kQ35PciExpressEnable = 1;  // With the size bits clear: 256 MiB.

inline constexpr UINTN kIch9RootComplexBase = Ich9LpcRegister(0xF0);
inline constexpr UINT32 kIch9RootComplexEnable = 1;

// Offsets in the power-management I/O block.
inline constexpr UINT16 kPm1StatusOffset = 0x00;
inline constexpr UINT16 kPm1EnableOffset = 0x02;
inline constexpr UINT16 kPm1ControlOffset = 0x04;
inline constexpr UINT16 kPmTimerOffset = 0x08;
inline constexpr UINT16 kIch9SmiEnableOffset = 0x30;

inline constexpr UINT16 kApmControlPort = 0xB2;
inline constexpr UINT16 kApmStatusPort = 0xB3;

struct Chipset {
  UINT16 DeviceId;  // Of the host bridge.
  UINT16 CpuHotplugPort;

  UINTN PmCommandRegister;
  UINTN PmBaseRegister;
  UINT32 PmBaseKeptBits;  // The bits of that register that are not the address.
  UINT16 PmBase;          // Where the firmware puts the power-management block.
  UINTN AcpiControlRegister;
  UINT8 AcpiEnableBit;
};

inline constexpr Chipset kI440FxChipset{
    .DeviceId = kI440FxDeviceId,
    .CpuHotplugPort = 0xAF00,
    .PmCommandRegister = Piix4PowerRegister(0x04),
    .PmBaseRegister = Piix4PowerRegister(0x40),
    .PmBaseKeptBits = 0xFFFF003F,
    .PmBase = 0xB000,
    .AcpiControlRegister = Piix4PowerRegister(0x80),
    .AcpiEnableBit = 0x01,
};

inline constexpr Chipset kQ35Chipset{
    .DeviceId = kQ35DeviceId,
    .CpuHotplugPort = 0x0CD8,
    .PmCommandRegister = Ich9LpcRegister(0x04),
    .PmBaseRegister = Ich9LpcRegister(0x40),
    .PmBaseKeptBits = 0xFFFF007F,
    .PmBase = 0x0600,
    .AcpiControlRegister = Ich9LpcRegister(0x44),
    .AcpiEnableBit = 0x80,
};

// Null for any other host bridge.
constexpr const Chipset* FindChipset(UINT16 DeviceId) {
  if (DeviceId == kQ35DeviceId) return &kQ35Chipset;
  return DeviceId == kI440FxDeviceId ? &kI440FxChipset : nullptr;
}

// Makes the power-management block answer at PmBase, unless it is enabled already.
inline void EnablePowerManagementBlock(const Chipset& Chips) {
  constexpr UINT8 kIoSpaceEnable = 1;
  if ((PciCf8Read8(Chips.AcpiControlRegister) & Chips.AcpiEnableBit) != 0) return;
  const UINT32 Kept = PciCf8Read32(Chips.PmBaseRegister) & Chips.PmBaseKeptBits;
  PciCf8Write32(Chips.PmBaseRegister, Kept | Chips.PmBase);
  PciCf8Or8(Chips.PmCommandRegister, kIoSpaceEnable);
  PciCf8Or8(Chips.AcpiControlRegister, Chips.AcpiEnableBit);
}
