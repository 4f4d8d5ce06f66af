// The legacy BIOS protocol of the Compatibility Support Module specification: booting a device of
// the BIOS Boot Specification table through the 16-bit BIOS, and the table itself.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/DevicePath.h>

#pragma pack(push, 1)

// One device that the 16-bit BIOS can boot from.
struct BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType;
  UINT16 StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  UINT16 DescStringOffset;
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  UINT32 IBV1;
  UINT32 IBV2;
};
static_assert(sizeof(BBS_TABLE) == 69);
static_assert(offsetof(BBS_TABLE, DeviceType) == 20);
static_assert(offsetof(BBS_TABLE, DescStringOffset) == 28);
static_assert(offsetof(BBS_TABLE, AssignedDriveNumber) == 52);

#pragma pack(pop)

// BBS_TABLE's BootPriority.
inline constexpr UINT16 BBS_DO_NOT_BOOT_FROM = 0xFFFC;
inline constexpr UINT16 BBS_LOWEST_PRIORITY = 0xFFFD;
inline constexpr UINT16 BBS_UNPRIORITIZED_ENTRY = 0xFFFE;
inline constexpr UINT16 BBS_IGNORE_ENTRY = 0xFFFF;

// The IDE controllers' view of the BIOS; only passed through here.
struct HDD_INFO;
union EFI_IA32_REGISTER_SET;

struct EFI_LEGACY_BIOS_PROTOCOL {
  static constexpr EFI_GUID kGuid = "DB9A1E3D-45CB-4ABB-853B-E5387FDB2E2D"_guid;

  BOOLEAN(EFIAPI* Int86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 BiosInt,
                         EFI_IA32_REGISTER_SET* Regs);
  BOOLEAN(EFIAPI* FarCall86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment, UINT16 Offset,
                             EFI_IA32_REGISTER_SET* Regs, void* Stack, UINTN StackSize);
  // Whether the PCI device has a legacy option ROM that the BIOS can run.
  EFI_STATUS(EFIAPI* CheckPciRom)(EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE PciHandle,
                                  void** RomImage, UINTN* RomSize, UINTN* Flags);
  EFI_STATUS(EFIAPI* InstallPciRom)(EFI_LEGACY_BIOS_PROTOCOL* This, EFI_HANDLE PciHandle,
                                    void** RomImage, UINTN* Flags, UINT8* DiskStart, UINT8* DiskEnd,
                                    void** RomShadowAddress, UINT32* ShadowedRomSize);
  // Boots the device of BootOption by the priorities of the BBS table; returns only on failure.
  EFI_STATUS(EFIAPI* LegacyBoot)(EFI_LEGACY_BIOS_PROTOCOL* This, BBS_BBS_DEVICE_PATH* BootOption,
                                 UINT32 LoadOptionsSize, void* LoadOptions);
  EFI_STATUS(EFIAPI* UpdateKeyboardLedStatus)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 Leds);
  // The BIOS's own BBS table, which the caller may change in place.
  EFI_STATUS(EFIAPI* GetBbsInfo)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* HddCount,
                                 HDD_INFO** HddInfo, UINT16* BbsCount, BBS_TABLE** BbsTable);
  EFI_STATUS(EFIAPI* ShadowAllLegacyOproms)(EFI_LEGACY_BIOS_PROTOCOL* This);
  EFI_STATUS(EFIAPI* PrepareToBootEfi)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16* BbsCount,
                                       BBS_TABLE** BbsTable);
  EFI_STATUS(EFIAPI* GetLegacyRegion)(EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize,
                                      UINTN Region, UINTN Alignment, void** LegacyMemoryAddress);
  EFI_STATUS(EFIAPI* CopyLegacyRegion)(EFI_LEGACY_BIOS_PROTOCOL* This, UINTN LegacyMemorySize,
                                       void* LegacyMemoryAddress, void* LegacyMemorySourceAddress);
  EFI_STATUS(EFIAPI* BootUnconventionalDevice)(EFI_LEGACY_BIOS_PROTOCOL* This, UINTN Attributes,
                                               UINTN BbsEntry, void* BeerData,
                                               void* ServiceAreaData);
};
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, CheckPciRom) == 16);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, LegacyBoot) == 32);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, GetBbsInfo) == 48);
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 96);
