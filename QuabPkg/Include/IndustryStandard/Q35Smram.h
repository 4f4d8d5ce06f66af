// The registers of the Q35 host bridge that place and guard SMRAM.
#pragma once

#include <Platform/Chipset.h>

// 16 bits. Reads the size in MiB that QEMU offers after the query has been written.
inline constexpr UINTN kQ35ExtendedTsegMbytes = HostBridgeRegister(0x50);
inline constexpr UINT16 kQ35ExtendedTsegQuery = 0xFFFF;

inline constexpr UINTN kQ35GraphicsControl = HostBridgeRegister(0x52);  // 16 bits.
inline constexpr UINT16 kQ35GraphicsDisabled = 0x0002;

inline constexpr UINTN kQ35DefaultSmbaseControl = HostBridgeRegister(0x9C);
inline constexpr UINT8 kQ35DefaultSmbaseQuery = 0xFF;
inline constexpr UINT8 kQ35DefaultSmbaseInRam = 0x01;
inline constexpr UINT8 kQ35DefaultSmbaseLock = 0x02;

inline constexpr UINTN kQ35SmramControl = HostBridgeRegister(0x9D);
inline constexpr UINT8 kQ35SmramEnable = 0x08;
inline constexpr UINT8 kQ35SmramLock = 0x10;

inline constexpr UINTN kQ35ExtendedSmramControl = HostBridgeRegister(0x9E);
inline constexpr UINT8 kQ35TsegEnable = 0x01;  // An enabled TSEG is hidden outside MM: closed.
inline constexpr UINT8 kQ35TsegSizeMask = 0x06;
inline constexpr UINT8 kQ35TsegSize1MiB = 0x00;
inline constexpr UINT8 kQ35TsegSize2MiB = 0x02;
inline constexpr UINT8 kQ35TsegSize8MiB = 0x04;
inline constexpr UINT8 kQ35TsegSizeExtended = 0x06;
inline constexpr UINT8 kQ35SmramPresentBits = 0x38;  // All set on a machine that has SMRAM.

inline constexpr UINTN kQ35GraphicsStolenBase = HostBridgeRegister(0xA4);
inline constexpr UINTN kQ35GttStolenBase = HostBridgeRegister(0xA8);
inline constexpr UINTN kQ35TsegBase = HostBridgeRegister(0xAC);
inline constexpr UINT32 kQ35TsegBaseMask = 0xFFF00000;

inline constexpr UINTN kQ35TopOfLowDram = HostBridgeRegister(0xB0);  // 16 bits, MiB shifted left.
inline constexpr unsigned kQ35TopOfLowDramShift = 4;
