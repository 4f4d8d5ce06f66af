// The authenticated-variable library's state and the steps that its parts share: the secure-boot
// mode and key databases (AuthService.cpp), time-based signed writes (TimeBasedWrite.cpp), the
// certificate databases that pin private variables to their signers (CertDb.cpp), and the
// signature-list rules (SignatureListRules.cpp).
//
// The library keeps no copy of a variable. Data that FindVariable hands out points into the store
// and lasts only until the next write, so nothing found is used after an update.
#pragma once

#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/GlobalVariable.h>
#include <Guid/ImageAuthentication.h>
#include <Library/AuthVariableLib.h>
#include <Library/BaseCryptLib.h>
#include <Library/SignatureListView.h>
#include <Support/ByteReader.h>
#include <Uefi/RuntimeServices.h>

inline constexpr UINT32 kAttributesNvTimeBased =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 kVendorKeysNvAttributes =
    kVariableNvBs | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 kCertDbAttributes =
    kVariableNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
inline constexpr UINT32 kCertDbVolatileAttributes =
    kVariableBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// The size of a count-based descriptor, which is all that a write with 0x10 carries.
inline constexpr UINTN kCountBasedDescriptorSize = 560;
inline constexpr UINT32 kWinCertificateHeaderSize = sizeof(WIN_CERTIFICATE_UEFI_GUID);

inline constexpr UINT8 SETUP_MODE = 1;
inline constexpr UINT8 USER_MODE = 0;

struct AUTH_LIBRARY_STATE {
  const AUTH_VARIABLE_CONTEXT_IN* Context;
  void* Sha256Context;  // kSha256ContextSize bytes.
  UINT8* CertDbBuffer;  // New certificate-database contents are built here.
  UINTN CertDbBufferSize;
  UINT8 PlatformMode;
  UINT8 VendorKeysValid;
};
extern AUTH_LIBRARY_STATE mAuth;

// Whose certificate a signed write must chain to.
enum class TRUST_ANCHOR_KIND { Pk, Kek, Private, Payload };

// --- The store, through the callbacks -----------------------------------------------------------

struct FOUND_VARIABLE {
  ByteSpan Data;
  UINT32 Attributes = 0;
  EFI_TIME TimeStamp{};  // Zero in a plain store.
};
// EFI_NOT_FOUND, or the status of the search.
EFI_STATUS AuthLibFindVariable(const CHAR16* Name, const EFI_GUID& Guid, FOUND_VARIABLE& Found);
EFI_STATUS AuthLibUpdateVariable(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                 UINT32 Attributes);
// The one path for writes with a time stamp. An append to KEK, db, dbx or dbt first drops the
// signatures that the variable holds already.
EFI_STATUS AuthLibUpdateVariableWithTime(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                         UINT32 Attributes, const EFI_TIME& TimeStamp);
bool AuthLibAtRuntime();

bool IsVariable(const CHAR16* Name, const EFI_GUID& Guid, const CHAR16* KnownName,
                const EFI_GUID& KnownGuid);
bool IsPkOrKek(const CHAR16* Name, const EFI_GUID& Guid);
bool IsImageDatabase(const CHAR16* Name, const EFI_GUID& Guid);

// --- Signature lists
// --------------------------------------------------------------------------------

// EFI_INVALID_PARAMETER when PK, KEK, db, dbx or dbt would get lists that cannot be walked to the
// end, of an unknown type, of the wrong sizes, an X.509 list without a whole RSA certificate, or
// (for PK) more than one signature. Any other variable passes.
EFI_STATUS SignatureListFormatCheck(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data);
// Writes to Out (at least New.size() bytes) the lists of New without the entries that Existing
// holds already, and returns their size.
UINTN SignatureListDuplicatesFilter(ByteSpan Existing, ByteSpan New, UINT8* Out);

// --- Signed writes
// ----------------------------------------------------------------------------------

// Checks the descriptor, the signature against the anchor of Kind and the payload's format, then
// writes the payload with the descriptor's time stamp. *Deleted tells whether that removed the
// variable.
//
// EFI_SECURITY_VIOLATION  Time fields, replay, certificate type, digest, signer or signature.
// EFI_OUT_OF_RESOURCES    No scratch room for the signed data.
// EFI_INVALID_PARAMETER, or the status of the search for KEK or of the write.
EFI_STATUS TimeBasedPayloadVerifyAndUpdate(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                           UINT32 Attributes, TRUST_ANCHOR_KIND Kind,
                                           bool* Deleted);
// Every variable that is not a key database.
//
// EFI_UNSUPPORTED      A count-based write.
// EFI_WRITE_PROTECTED  An unsigned write to an authenticated variable.
EFI_STATUS PrivateAuthVariableProcess(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                      UINT32 Attributes);
// Whether a physically present user allows an unsigned delete. Never on this platform: nothing
// here can tell a user at the machine from the operating system.
bool UserPresenceConfirmed();

// --- Certificate databases
// --------------------------------------------------------------------------

struct CERT_DB_RECORD_LOCATION {
  UINTN RecordOffset;
  UINTN RecordSize;
  UINTN DataOffset;
  UINTN DataSize;
};
// EFI_INVALID_PARAMETER  The database breaks its own layout.
// EFI_NOT_FOUND
EFI_STATUS CertDbRecordFind(ByteSpan Database, const EFI_GUID& Guid, const CHAR16* Name,
                            CERT_DB_RECORD_LOCATION& Location);
// Pins the first signer of a new variable. EFI_SECURITY_VIOLATION when a record exists already.
EFI_STATUS CertDbRecordInsert(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                              ByteSpan SignerCert, ByteSpan TrustedCert);
EFI_STATUS CertDbRecordDelete(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes);
// Drops the records of certdb whose variable is gone or no longer time-based.
EFI_STATUS CertDbClean();
// SHA-256 of the signer's common name and the trusted certificate's to-be-signed part.
// EFI_ABORTED when either cannot be read.
EFI_STATUS CalculatePrivAuthVarSignChainSHA256Digest(ByteSpan SignerCert, ByteSpan TrustedCert,
                                                     UINT8 (&Digest)[kSha256DigestSize]);
// certdb for a non-volatile variable, else certdbv.
const CHAR16* CertDbNameFor(UINT32 Attributes);
