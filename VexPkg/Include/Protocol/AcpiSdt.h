// The PI ACPI system description table protocol: lists the installed tables and edits their AML.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <IndustryStandard/Acpi.h>

using EFI_ACPI_SDT_HEADER = EFI_ACPI_DESCRIPTION_HEADER;
using EFI_ACPI_HANDLE = void*;
using EFI_ACPI_DATA_TYPE = UINT32;

using EFI_ACPI_TABLE_VERSION = UINT32;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 0x02;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 0x04;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 0x08;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_4_0 = 0x10;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_5_0 = 0x20;

using EFI_ACPI_NOTIFICATION_FN = EFI_STATUS(EFIAPI*)(EFI_ACPI_SDT_HEADER* Table,
                                                     EFI_ACPI_TABLE_VERSION Version,
                                                     UINTN TableKey);

struct EFI_ACPI_SDT_PROTOCOL {
  static constexpr EFI_GUID kGuid = "EB97088E-CFDF-49C6-BE4B-D906A5B20E86"_guid;

  EFI_ACPI_TABLE_VERSION AcpiVersion;

  // The installed table itself, and its key for UninstallAcpiTable.
  // EFI_NOT_FOUND  Index is past the last table.
  EFI_STATUS(EFIAPI* GetAcpiTable)(UINTN Index, EFI_ACPI_SDT_HEADER** Table,
                                   EFI_ACPI_TABLE_VERSION* Version, UINTN* TableKey);

  EFI_STATUS(EFIAPI* RegisterNotify)(BOOLEAN Register, EFI_ACPI_NOTIFICATION_FN Notification);
  EFI_STATUS(EFIAPI* Open)(void* Buffer, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* OpenSdt)(UINTN TableKey, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* Close)(EFI_ACPI_HANDLE Handle);
  EFI_STATUS(EFIAPI* GetChild)(EFI_ACPI_HANDLE ParentHandle, EFI_ACPI_HANDLE* Handle);
  EFI_STATUS(EFIAPI* GetOption)(EFI_ACPI_HANDLE Handle, UINTN Index, EFI_ACPI_DATA_TYPE* DataType,
                                const void** Data, UINTN* DataSize);
  EFI_STATUS(EFIAPI* SetOption)(EFI_ACPI_HANDLE Handle, UINTN Index, const void* Data,
                                UINTN DataSize);
  EFI_STATUS(EFIAPI* FindPath)(EFI_ACPI_HANDLE HandleIn, void* AcpiPath,
                               EFI_ACPI_HANDLE* HandleOut);
};
