// The registers of the real-time clock's memory, in which QEMU describes the machine.
#pragma once

#include <Base/Address.h>
#include <Library/IoLib.h>

inline constexpr UINT16 kCmosIndexPort = 0x70;
inline constexpr UINT16 kCmosDataPort = 0x71;
inline constexpr UINT8 kCmosRegisterCount = 0x80;

inline constexpr UINT8 kCmosShutdownStatus = 0x0F;
inline constexpr UINT8 kCmosShutdownS3 = 0xFE;  // QEMU stores it when the guest suspends.

// Little-endian counts of 64 KiB units.
inline constexpr UINT8 kCmosRamAbove16MiB = 0x34;  // Two bytes.
inline constexpr UINT8 kCmosRamAbove4GiB = 0x5B;   // Three bytes.

inline UINT8 CmosRead(UINT8 Index) {
  WritePort8(kCmosIndexPort, Index);
  return ReadPort8(kCmosDataPort);
}

inline void CmosWrite(UINT8 Index, UINT8 Value) {
  WritePort8(kCmosIndexPort, Index);
  WritePort8(kCmosDataPort, Value);
}

inline UINT64 CmosReadRamSize(UINT8 Index, UINT8 Bytes) {
  UINT64 Units = 0;
  for (UINT8 Byte = 0; Byte < Bytes; ++Byte) Units |= UINT64{CmosRead(Index + Byte)} << (8 * Byte);
  return Units * 64_KiB;
}

// The end of the RAM below 4 GiB, TSEG included.
inline UINT32 CmosLowRamTop() { return CmosReadRamSize(kCmosRamAbove16MiB, 2) + 16_MiB; }

inline UINT64 CmosHighRamSize() { return CmosReadRamSize(kCmosRamAbove4GiB, 3); }
