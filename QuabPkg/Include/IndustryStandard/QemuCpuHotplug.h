// QEMU's CPU hot-plug register block, as offsets from Chipset::CpuHotplugPort.
#pragma once

#include <Base/Types.h>

namespace CpuHotplug {

inline constexpr UINT16 kSelector = 0;      // Written, 32 bits.
inline constexpr UINT16 kCommandData2 = 0;  // Read, 32 bits.
inline constexpr UINT16 kStatus = 4;        // 8 bits, of the selected processor.
inline constexpr UINT16 kCommand = 5;       // Written, 8 bits.
inline constexpr UINT16 kCommandData = 8;   // 32 bits.

inline constexpr UINT8 kStatusEnabled = 0x01;
inline constexpr UINT8 kStatusInsert = 0x02;
inline constexpr UINT8 kStatusRemove = 0x04;

inline constexpr UINT8 kCommandGetPending = 0;
inline constexpr UINT8 kCommandGetArchId = 3;

}  // namespace CpuHotplug
