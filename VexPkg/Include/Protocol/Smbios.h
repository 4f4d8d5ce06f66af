// The PI SMBIOS protocol: the structures of the SMBIOS table, one by one.
#pragma once

#include <Base/Status.h>
#include <IndustryStandard/Smbios.h>

using EFI_SMBIOS_TYPE = UINT8;
using EFI_SMBIOS_HANDLE = UINT16;
using EFI_SMBIOS_TABLE_HEADER = SMBIOS_STRUCTURE;

// The handle before the first structure and after the last.
inline constexpr EFI_SMBIOS_HANDLE SMBIOS_HANDLE_PI_RESERVED = 0xFFFE;

struct EFI_SMBIOS_PROTOCOL {
  static constexpr EFI_GUID kGuid = "03583FF6-CB36-4940-947E-B9B39F4AFAF7"_guid;

  EFI_STATUS(EFIAPI* Add)(const EFI_SMBIOS_PROTOCOL* This, EFI_HANDLE ProducerHandle,
                          EFI_SMBIOS_HANDLE* SmbiosHandle, const EFI_SMBIOS_TABLE_HEADER* Record);
  EFI_STATUS(EFIAPI* UpdateString)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                                   UINTN* StringNumber, const CHAR8* String);
  EFI_STATUS(EFIAPI* Remove)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE SmbiosHandle);

  // Moves *SmbiosHandle to the next structure, or to the next of *Type if Type is given.
  // ProducerHandle is optional.
  // EFI_NOT_FOUND  There is none.
  EFI_STATUS(EFIAPI* GetNext)(const EFI_SMBIOS_PROTOCOL* This, EFI_SMBIOS_HANDLE* SmbiosHandle,
                              const EFI_SMBIOS_TYPE* Type, EFI_SMBIOS_TABLE_HEADER** Record,
                              EFI_HANDLE* ProducerHandle);

  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
