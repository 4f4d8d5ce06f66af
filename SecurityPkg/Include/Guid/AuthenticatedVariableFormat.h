// The variables with which the authenticated-variable library keeps the secure-boot state beside
// the UEFI-defined ones, and the certificate databases that pin private authenticated variables
// to their signers.
#pragma once

#include <Base/Guid.h>

// One byte each, NV and BS: whether secure boot is to be enforced in user mode, and whether the
// key databases may be written without signatures.
inline constexpr EFI_GUID kSecureBootEnableVendorGuid = "F0A30BC7-AF08-4556-99C4-001009C93A44"_guid;
inline constexpr CHAR16 EFI_SECURE_BOOT_ENABLE_NAME[] = u"SecureBootEnable";
inline constexpr UINT8 SECURE_BOOT_ENABLE = 1;
inline constexpr UINT8 SECURE_BOOT_DISABLE = 0;

inline constexpr EFI_GUID kCustomModeVendorGuid = "C076EC0C-7028-4399-A072-71EE5C448B9F"_guid;
inline constexpr CHAR16 EFI_CUSTOM_MODE_NAME[] = u"CustomMode";
inline constexpr UINT8 CUSTOM_SECURE_BOOT_MODE = 1;
inline constexpr UINT8 STANDARD_SECURE_BOOT_MODE = 0;

// One byte: whether the key databases are still those delivered with the platform.
inline constexpr EFI_GUID kVendorKeysNvVendorGuid = "3A1E6C52-8B0D-4F27-9D64-C25E7B19A8F3"_guid;
inline constexpr CHAR16 EFI_VENDOR_KEYS_NV_VARIABLE_NAME[] = u"VendorKeysNv";
inline constexpr UINT8 VENDOR_KEYS_VALID = 1;
inline constexpr UINT8 VENDOR_KEYS_MODIFIED = 0;

inline constexpr EFI_GUID kCertDbVendorGuid = "D9BEE56E-75DC-49D9-B4D7-B534210F637A"_guid;
inline constexpr CHAR16 EFI_CERT_DB_NAME[] = u"certdb";
inline constexpr CHAR16 EFI_CERT_DB_VOLATILE_NAME[] = u"certdbv";

#pragma pack(push, 1)

// A record of a certificate database: CertNodeSize = sizeof + 2 * NameSize + CertDataSize. The
// name (NameSize characters, no terminator) and the pinned signer follow.
struct AUTH_CERT_DB_DATA {
  EFI_GUID VendorGuid;
  UINT32 CertNodeSize;
  UINT32 NameSize;
  UINT32 CertDataSize;
};
static_assert(sizeof(AUTH_CERT_DB_DATA) == 28);

#pragma pack(pop)
