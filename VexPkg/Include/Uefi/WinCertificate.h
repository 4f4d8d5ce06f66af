// The certificate header that authenticated variables and signed images carry (UEFI).
#pragma once

#include <Base/Guid.h>

inline constexpr UINT16 WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
inline constexpr UINT16 WIN_CERT_TYPE_EFI_PKCS115 = 0x0EF0;
inline constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID = "4AAFD29D-68DF-49EE-8AA9-347D375665A7"_guid;
inline constexpr EFI_GUID EFI_CERT_TYPE_RSA2048_SHA256_GUID =
    "A7717414-C616-4977-9420-844712A735BF"_guid;

struct WIN_CERTIFICATE {
  UINT32 dwLength;  // Of the whole certificate, this header included.
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8);

// A certificate whose format a GUID names; CertData follows.
struct WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
};
static_assert(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24);
