// The installed ACPI tables, and the root tables that list them: the ACPI table protocol and the
// table-listing part of the ACPI SDT protocol.
#pragma once

#include <IndustryStandard/Acpi.h>
#include <Protocol/AcpiSdt.h>
#include <Protocol/AcpiTable.h>
#include <Support/PoolVector.h>

// Every change rebuilds the RSDT and XSDT, points the FADT at the DSDT and FACS, corrects the
// checksums, and publishes the root pointer as the ACPI 2.0 configuration table. Tables lie below
// 4 GiB, so that the 32-bit RSDT can list them too.
class TableStore {
 public:
  // Installs both protocols on a new handle.
  EFI_STATUS Install();

  // EFI_INVALID_PARAMETER  The size is not that of the table, or it is a root table.
  // EFI_ACCESS_DENIED      A second FADT, FACS or DSDT.
  EFI_STATUS Add(const void* Table, UINTN Size, UINTN* Key);
  EFI_STATUS Remove(UINTN Key);
  EFI_STATUS Get(UINTN Index, EFI_ACPI_SDT_HEADER** Table, EFI_ACPI_TABLE_VERSION* Version,
                 UINTN* Key);
  EFI_STATUS Register(bool IsRegistering, EFI_ACPI_NOTIFICATION_FN Function);

  EFI_ACPI_TABLE_PROTOCOL TableProtocol{};
  EFI_ACPI_SDT_PROTOCOL SdtProtocol{};

 private:
  struct Entry {
    EFI_ACPI_DESCRIPTION_HEADER* Table;
    UINTN Pages;
    UINTN Key;
  };
  static constexpr EFI_ACPI_TABLE_VERSION kVersions =
      EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0 |
      EFI_ACPI_TABLE_VERSION_4_0 | EFI_ACPI_TABLE_VERSION_5_0;

  const Entry* Find(UINT32 Signature) const;
  EFI_STATUS Publish();
  void LinkFadt();

  PoolVector<Entry> mTables;  // In the order of their installation.
  PoolVector<EFI_ACPI_NOTIFICATION_FN> mNotifications;
  UINTN mNextKey = 1;
  // The root pointer and, behind it in the same pages, the RSDT and XSDT.
  EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER* mRoot = nullptr;
  UINTN mRootPages = 0;
};

// The byte that makes the bytes of a table add up to zero.
UINT8 AcpiChecksum(const void* Bytes, UINTN Size);

extern TableStore gTableStore;
