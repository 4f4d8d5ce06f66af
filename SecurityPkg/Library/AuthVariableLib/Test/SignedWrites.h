// Authenticated-variable payloads made as a signing tool makes them: keys and certificates from
// the openssl command, PKCS#7 SignedData from `openssl smime` with the ContentInfo's 19-byte header
// taken off, and the EFI_VARIABLE_AUTHENTICATION_2 descriptor in front.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <Guid/ImageAuthentication.h>

inline constexpr EFI_GUID kTestOwner = "5B9C2A17-6E34-4F81-A0D3-9C1E7F2B4A60"_guid;

struct TestSigner {
  std::string KeyPath;
  std::string CertPath;
  std::vector<UINT8> Certificate;  // DER.
};

// A self-signed certificate with this common name, made once and kept in the build folder.
// KeyType is an argument of `openssl req -newkey`.
const TestSigner& Signer(const std::string& CommonName, const std::string& KeyType = "rsa:2048");

// One X.509 signature list holding the signer's certificate.
std::vector<UINT8> X509List(const TestSigner& Signer, const EFI_GUID& Owner = kTestOwner);
// One list of Type with an entry for each of Entries (owner kTestOwner).
std::vector<UINT8> HashList(const EFI_GUID& Type, const std::vector<std::vector<UINT8>>& Entries,
                            const EFI_GUID& Owner = kTestOwner);

EFI_TIME At(UINT16 Year, UINT8 Month = 1, UINT8 Day = 1, UINT8 Second = 0);

struct SignOptions {
  std::string Digest = "sha256";
  const TestSigner* Extra = nullptr;  // A second signer of the same data.
};

// The data of a signed write of Payload: descriptor, SignedData, payload.
std::vector<UINT8> SignedWrite(const TestSigner& Signer, const std::u16string& Name,
                               const EFI_GUID& Guid, UINT32 Attributes, const EFI_TIME& Stamp,
                               std::span<const UINT8> Payload, const SignOptions& Options = {});
// A descriptor without SignedData, as setup and custom mode take it.
std::vector<UINT8> UnsignedWrite(const EFI_TIME& Stamp, std::span<const UINT8> Payload);
// A descriptor whose SignedData holds SignedData Depth levels deep, and no signer.
std::vector<UINT8> NestedSignedWrite(const EFI_TIME& Stamp, UINTN Depth);
