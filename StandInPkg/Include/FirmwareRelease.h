// What the firmware calls itself and which release it is, wherever it says so: the system tables
// and the SMBIOS firmware information.
#pragma once

#include <array>

#include <Base/Types.h>

inline constexpr CHAR8 kFirmwareVendor[] = "Corvat";
inline constexpr UINT8 kFirmwareMajorRelease = 1;
inline constexpr UINT8 kFirmwareMinorRelease = 0;
inline constexpr CHAR8 kFirmwareVersion[] = "1.0";
inline constexpr CHAR8 kFirmwareReleaseDate[] = "12/29/2026";  // mm/dd/yyyy, as SMBIOS has it.

// The major release in the upper half, the minor in the lower.
inline constexpr UINT32 kFirmwareRevision =
    UINT32{kFirmwareMajorRelease} << 16 | kFirmwareMinorRelease;
static_assert(kFirmwareVersion[0] - '0' == kFirmwareMajorRelease &&
              kFirmwareVersion[2] - '0' == kFirmwareMinorRelease);

// The vendor in UCS-2, with its terminator.
inline constexpr std::array<CHAR16, sizeof kFirmwareVendor> kFirmwareVendorText = [] {
  std::array<CHAR16, sizeof kFirmwareVendor> Text{};
  for (UINTN Index = 0; Index < Text.size(); ++Index) Text[Index] = kFirmwareVendor[Index];
  return Text;
}();
