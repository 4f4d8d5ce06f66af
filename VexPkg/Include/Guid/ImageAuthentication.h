// The signature databases of UEFI secure boot: signature lists, their types, and the descriptor in
// front of a time-based authenticated variable write.
#pragma once

#include <Base/Guid.h>
#include <Uefi/Time.h>
#include <Uefi/WinCertificate.h>

inline constexpr EFI_GUID kImageSecurityDatabaseGuid = "D719B2CB-3D3A-4596-A3BC-DAD00E67656F"_guid;

inline constexpr CHAR16 EFI_IMAGE_SECURITY_DATABASE[] = u"db";
inline constexpr CHAR16 EFI_IMAGE_SECURITY_DATABASE1[] = u"dbx";
inline constexpr CHAR16 EFI_IMAGE_SECURITY_DATABASE2[] = u"dbt";

inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = "C1C41626-504C-4092-ACA9-41F936934328"_guid;
inline constexpr EFI_GUID EFI_CERT_RSA2048_GUID = "3C5766E8-269C-4E34-AA14-ED776E85B3B6"_guid;
inline constexpr EFI_GUID EFI_CERT_RSA2048_SHA256_GUID =
    "E2B36190-879B-4A3D-AD8D-F2E7BBA32784"_guid;
inline constexpr EFI_GUID EFI_CERT_SHA1_GUID = "826CA512-CF10-4AC9-B187-BE01496631BD"_guid;
inline constexpr EFI_GUID EFI_CERT_RSA2048_SHA1_GUID = "67F8444F-8743-48F1-A328-1EAAB8736080"_guid;
inline constexpr EFI_GUID EFI_CERT_X509_GUID = "A5C059A1-94E4-4AA7-87B5-AB155C2BF072"_guid;
inline constexpr EFI_GUID EFI_CERT_SHA224_GUID = "0B6E5233-A65C-44C9-9407-D9AB83BFC8BD"_guid;
inline constexpr EFI_GUID EFI_CERT_SHA384_GUID = "FF3E5307-9FD0-48C9-85F1-8AD56C701E01"_guid;
inline constexpr EFI_GUID EFI_CERT_SHA512_GUID = "093E0FAE-A6C4-4F50-9F1B-D41E2B89C19A"_guid;
inline constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = "3BD2A492-96C0-4079-B420-FCF98EF103ED"_guid;
inline constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = "7076876E-80C2-4EE6-AAD2-28B349A6865B"_guid;
inline constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = "446DBF63-2502-4CDA-BCFA-2465D2B0FE9D"_guid;

#pragma pack(push, 1)

// One signature; SignatureSize - 16 bytes of it follow the owner.
struct EFI_SIGNATURE_DATA {
  EFI_GUID SignatureOwner;
};
static_assert(sizeof(EFI_SIGNATURE_DATA) == 16);

// SignatureHeaderSize bytes follow, then the entries of SignatureSize bytes each.
struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28);

// In front of the data of a time-based authenticated write. AuthInfo.Hdr.dwLength counts the
// certificate with its header; the new data follows it.
struct EFI_VARIABLE_AUTHENTICATION_2 {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
};
static_assert(sizeof(EFI_VARIABLE_AUTHENTICATION_2) == 40);

#pragma pack(pop)
