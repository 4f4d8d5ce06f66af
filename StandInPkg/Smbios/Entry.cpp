// The SMBIOS driver: the protocol, filled with the tables that QEMU gives through fw_cfg and, where
// they have none, the firmware's own information. QEMU leaves the anchor's table address and
// checksums to the firmware, so only its version counts.
#include <IndustryStandard/Smbios.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/QemuFwCfgLib.h>

#include "FirmwareInformation.h"
#include "RecordStore.h"

namespace {

constexpr const CHAR8* kAnchorFile = "etc/smbios/smbios-anchor";
constexpr const CHAR8* kTablesFile = "etc/smbios/smbios-tables";
constexpr UINT8 kDefaultMajor = 2;
constexpr UINT8 kDefaultMinor = 8;

struct Version {
  UINT8 Major = kDefaultMajor;
  UINT8 Minor = kDefaultMinor;
};

Version ReadAnchorVersion() {
  UINT16 Item;
  UINTN Size;
  if (EFI_ERROR(FwCfgLookupFile(kAnchorFile, &Item, &Size))) return {};
  UINT8 Anchor[sizeof(SMBIOS_TABLE_ENTRY_POINT)] = {};
  FwCfgSelect(Item);
  FwCfgRead(std::min(Size, sizeof Anchor), Anchor);
  const ByteReader Reader{Anchor, std::min(Size, sizeof Anchor)};
  if (const auto Long = Reader.ReadAt<SMBIOS_TABLE_3_0_ENTRY_POINT>(0);
      Long && __builtin_memcmp(Long->AnchorString, "_SM3_", 5) == 0) {
    return {Long->MajorVersion, Long->MinorVersion};
  }
  if (const auto Short = Reader.ReadAt<SMBIOS_TABLE_ENTRY_POINT>(0);
      Short && __builtin_memcmp(Short->AnchorString, "_SM_", 4) == 0) {
    return {Short->MajorVersion, Short->MinorVersion};
  }
  return {};
}

EFI_STATUS AddQemuTables() {
  UINT16 Item;
  UINTN Size;
  RETURN_IF_ERROR(FwCfgLookupFile(kTablesFile, &Item, &Size));
  PoolBytes Tables;
  RETURN_IF_ERROR(Tables.Resize(Size));
  FwCfgSelect(Item);
  FwCfgRead(Size, Tables.data());
  return gRecordStore.AddTable(Tables);
}

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  FwCfgProbe();
  const Version Found = ReadAnchorVersion();
  RETURN_IF_ERROR(gRecordStore.Install(Found.Major, Found.Minor));
  EFI_STATUS Status = AddQemuTables();
  if (EFI_ERROR(Status)) WriteDebugMessage(DEBUG_ERROR, "QEMU's SMBIOS tables: %r\n", Status);
  Status = AddFirmwareInformation(gRecordStore);
  if (EFI_ERROR(Status))
    WriteDebugMessage(DEBUG_ERROR, "SMBIOS firmware information: %r\n", Status);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
