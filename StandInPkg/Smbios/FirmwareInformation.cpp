// The firmware's own type 0 structure.
#include "FirmwareInformation.h"

#include <array>
#include <string_view>

#include <Base/Address.h>
#include <FirmwareRelease.h>
#include <IndustryStandard/Smbios.h>
#include <Library/MemoryLib.h>
#include <Platform/MemoryMap.h>

namespace {

constexpr UINTN kRomSizeUnit = 64_KiB;
constexpr UINT8 kNoController = 0xFF;
constexpr UINT8 kVersionWithExtendedRomSize = 0x31;  // 3.1, major in the high nibble.

constexpr UINT8 kVendorString = 1;
constexpr UINT8 kVersionString = 2;
constexpr UINT8 kReleaseDateString = 3;
constexpr std::array<std::string_view, 3> kStrings = {kFirmwareVendor, kFirmwareVersion,
                                                      kFirmwareReleaseDate};

constexpr UINTN StringsSize() {
  UINTN Size = 1;  // The zero that ends them.
  for (const std::string_view Text : kStrings) Size += Text.size() + 1;
  return Size;
}

bool HasFirmwareInformation(RecordStore& Store) {
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  const EFI_SMBIOS_TYPE Type = SMBIOS_TYPE_BIOS_INFORMATION;
  EFI_SMBIOS_TABLE_HEADER* Record = nullptr;
  return Store.GetNext(&Handle, &Type, &Record, nullptr) == EFI_SUCCESS;
}

}  // namespace

EFI_STATUS AddFirmwareInformation(RecordStore& Store) {
  if (HasFirmwareInformation(Store)) return EFI_SUCCESS;
  const UINT8 Version = Store.Protocol.MajorVersion << 4 | Store.Protocol.MinorVersion;
  const UINT8 Length = Version >= kVersionWithExtendedRomSize
                           ? sizeof(SMBIOS_FIRMWARE_INFORMATION)
                           : offsetof(SMBIOS_FIRMWARE_INFORMATION, ExtendedRomSize);
  const SMBIOS_FIRMWARE_INFORMATION Information{
      .Header = {SMBIOS_TYPE_BIOS_INFORMATION, Length, 0},
      .Vendor = kVendorString,
      .Version = kVersionString,
      .StartingSegment = 0,
      .ReleaseDate = kReleaseDateString,
      .RomSize = static_cast<UINT8>(kFlash.Size / kRomSizeUnit - 1),
      .Characteristics = SMBIOS_FIRMWARE_PCI | SMBIOS_FIRMWARE_SELECTABLE_BOOT,
      .CharacteristicsExtension = {SMBIOS_FIRMWARE_ACPI,
                                   SMBIOS_FIRMWARE_UEFI | SMBIOS_FIRMWARE_VIRTUAL_MACHINE},
      .MajorRelease = kFirmwareMajorRelease,
      .MinorRelease = kFirmwareMinorRelease,
      .ControllerMajorRelease = kNoController,
      .ControllerMinorRelease = kNoController,
      .ExtendedRomSize = static_cast<UINT16>(kFlash.Size >> 20)};

  std::array<UINT8, sizeof Information + StringsSize()> Bytes{};
  CopyMem(Bytes.data(), &Information, Length);
  UINTN Offset = Length;
  for (const std::string_view Text : kStrings) {
    CopyMem(&Bytes[Offset], Text.data(), Text.size());
    Offset += Text.size() + 1;
  }
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  return Store.Add(nullptr, &Handle,
                   reinterpret_cast<const EFI_SMBIOS_TABLE_HEADER*>(Bytes.data()));
}
