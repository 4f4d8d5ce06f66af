// The UEFI ACPI table protocol: adds tables to those that the operating system sees.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_ACPI_TABLE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C"_guid;

  // Publishes a copy of the table, with its checksum corrected.
  // EFI_INVALID_PARAMETER  The size is not the one in the table's header.
  // EFI_ACCESS_DENIED      There can be only one table of this signature.
  EFI_STATUS(EFIAPI* InstallAcpiTable)(EFI_ACPI_TABLE_PROTOCOL* This, const void* AcpiTableBuffer,
                                       UINTN AcpiTableBufferSize, UINTN* TableKey);

  // EFI_NOT_FOUND  No table has this key.
  EFI_STATUS(EFIAPI* UninstallAcpiTable)(EFI_ACPI_TABLE_PROTOCOL* This, UINTN TableKey);
};
