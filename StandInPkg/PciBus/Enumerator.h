// Finds the functions on the root bus and gives their BARs addresses in the platform's windows.
#pragma once

#include <Support/PoolVector.h>

// The configuration space registers that the enumeration uses.
namespace PciRegister {
inline constexpr UINTN kVendorId = 0x00;
inline constexpr UINTN kDeviceId = 0x02;
inline constexpr UINTN kCommand = 0x04;
inline constexpr UINTN kClassCode = 0x09;  // Three bytes: interface, subclass, class.
inline constexpr UINTN kHeaderType = 0x0E;
inline constexpr UINTN kFirstBar = 0x10;
}  // namespace PciRegister

inline constexpr UINT16 kPciIoEnable = 0x01;
inline constexpr UINT16 kPciMemoryEnable = 0x02;
inline constexpr UINT16 kPciBusMasterEnable = 0x04;

struct PciRange {
  UINT64 Base;
  UINT64 Size;
};

struct PciWindows {
  PciRange Io;
  PciRange Memory32;
  PciRange Memory64;  // Size 0 when there is none.
};

enum class BarKind : UINT8 { None, Io, Memory32, Memory64 };

struct PciBar {
  BarKind Kind = BarKind::None;
  bool IsPrefetchable = false;
  UINT64 Base = 0;  // 0 when no window had room for it.
  UINT64 Size = 0;
};

struct PciFunction {
  static constexpr UINTN kMaxBars = 6;

  UINT8 Bus;
  UINT8 Device;
  UINT8 Function;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT32 ClassCode;
  PciBar Bars[kMaxBars];
  UINT8 SecondaryBus = 0;  // Of a bridge; 0 for any other function.
  UINT8 SubordinateBus = 0;
};

// Scans every device of the bus and, depth first, of the buses behind its bridges, which get the
// next bus numbers; sizes the BARs and places them, largest first: ports in the port window,
// memory in the 32-bit window and, what does not fit there, 64-bit BARs in the 64-bit window. A
// bridge gets a port and a 32-bit memory window that holds everything behind it. Each function
// decodes the ranges that it got. LastBus receives the highest bus number given.
EFI_STATUS EnumeratePciBus(UINT8 Bus, const PciWindows& Windows, PoolVector<PciFunction>& Found,
                           UINT8& LastBus);
