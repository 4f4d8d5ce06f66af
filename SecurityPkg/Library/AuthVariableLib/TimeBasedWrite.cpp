// Time-based authenticated writes. The caller's data is an EFI_VARIABLE_AUTHENTICATION_2
// descriptor, a PKCS#7 SignedData over (name, GUID, attributes, time stamp, payload), and the
// payload. The signature must chain to an anchor chosen by the variable: PK, a KEK certificate,
// the certificate in the payload, or the signer pinned in a certificate database.
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Support/ScopeExit.h>

#include "AuthServiceInternal.h"

namespace {

// The SHA-256 algorithm identifier's value, at a fixed place behind a bare SignedData's first
// headers: SEQUENCE (two-byte length), version, SET of digest algorithms, SEQUENCE, OID.
constexpr UINT8 kSha256OidValue[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr UINTN kDigestOidOffset = 13;
constexpr UINTN kDigestCheckedSize = kDigestOidOffset + sizeof kSha256OidValue;
constexpr UINT8 kTwoByteDerLength = 0x82;

// The signer list is a count byte, then (u32 length, DER certificate) for each signer.
std::optional<ByteSpan> FirstCertificateOf(ByteSpan SignerList) {
  ByteReader Reader{SignerList};
  const auto Count = Reader.Read<UINT8>();
  const auto Length = Reader.Read<UINT32>();
  if (!Count || *Count == 0 || !Length) return std::nullopt;
  return Reader.ReadBytes(*Length);
}

// Strictly later, to the second; nanoseconds are zero by then.
bool IsLater(const EFI_TIME& New, const EFI_TIME& Old) {
  const UINT32 Left[] = {New.Year, New.Month, New.Day, New.Hour, New.Minute, New.Second};
  const UINT32 Right[] = {Old.Year, Old.Month, Old.Day, Old.Hour, Old.Minute, Old.Second};
  for (UINTN Index = 0; Index < std::size(Left); ++Index) {
    if (Left[Index] != Right[Index]) return Left[Index] > Right[Index];
  }
  return false;
}

bool HasZeroTimeFields(const EFI_TIME& Time) {
  return Time.Pad1 == 0 && Time.Nanosecond == 0 && Time.TimeZone == 0 && Time.Daylight == 0 &&
         Time.Pad2 == 0;
}

bool DigestIsSha256(ByteSpan SigData) {
  if (SigData.size() < kDigestCheckedSize) return true;  // Too short to tell; the verify decides.
  return (SigData[1] & kTwoByteDerLength) == kTwoByteDerLength &&
         CompareMem(SigData.data() + kDigestOidOffset, kSha256OidValue, sizeof kSha256OidValue) ==
             0;
}

bool Verify(ByteSpan SigData, ByteSpan Anchor, ByteSpan Signed) {
  return Pkcs7SignedDataVerify(SigData.data(), SigData.size(), Anchor.data(), Anchor.size(),
                               Signed.data(), Signed.size());
}

// The first certificate of the first list of a signature database.
std::optional<ByteSpan> FirstListCertificate(ByteSpan Database) {
  const auto List = SignatureLists{Database}.First();
  if (!List) return std::nullopt;
  const auto Entry = List->First();
  if (!Entry) return std::nullopt;
  return Entry->Signature();
}

struct SIGNER_LIST {
  UINT8* List = nullptr;
  UINTN ListSize = 0;
  UINT8* Trusted = nullptr;
  UINTN TrustedSize = 0;

  SIGNER_LIST() = default;
  SIGNER_LIST(const SIGNER_LIST&) = delete;
  SIGNER_LIST& operator=(const SIGNER_LIST&) = delete;
  ~SIGNER_LIST() { Pkcs7SignerListFree(List, Trusted); }

  bool Get(ByteSpan SigData) {
    return SigData.size() <= kCryptMaxLength &&
           Pkcs7SignerListGet(SigData.data(), SigData.size(), &List, &ListSize, &Trusted,
                              &TrustedSize);
  }
  ByteSpan Bytes() const { return {List, ListSize}; }
  ByteSpan TrustedCert() const { return {Trusted, TrustedSize}; }
};

bool VerifyByPk(ByteSpan SigData, ByteSpan Signed) {
  SIGNER_LIST Signers;
  if (!Signers.Get(SigData)) return false;
  FOUND_VARIABLE Pk;
  if (EFI_ERROR(AuthLibFindVariable(EFI_PLATFORM_KEY_NAME, kGlobalVariableGuid, Pk))) return false;
  const auto PkCert = FirstListCertificate(Pk.Data);
  const ByteSpan Trusted = Signers.TrustedCert();
  if (!PkCert || PkCert->size() != Trusted.size() ||
      CompareMem(PkCert->data(), Trusted.data(), Trusted.size()) != 0) {
    return false;
  }
  return Verify(SigData, *PkCert, Signed);
}

EFI_STATUS VerifyByKek(ByteSpan SigData, ByteSpan Signed) {
  FOUND_VARIABLE Kek;
  RETURN_IF_ERROR(AuthLibFindVariable(EFI_KEY_EXCHANGE_KEY_NAME, kGlobalVariableGuid, Kek));
  for (const SignatureList List : SignatureLists{Kek.Data}) {
    if (List.Type() != EFI_CERT_X509_GUID) continue;
    for (const SignatureEntry Entry : List.Entries()) {
      if (Verify(SigData, Entry.Signature(), Signed)) return EFI_SUCCESS;
    }
  }
  return EFI_SECURITY_VIOLATION;
}

// A variable that exists must be signed by the signer that its record pins.
bool MatchesPinnedSigner(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                         const SIGNER_LIST& Signers) {
  FOUND_VARIABLE Database;
  if (EFI_ERROR(AuthLibFindVariable(CertDbNameFor(Attributes), kCertDbVendorGuid, Database)) ||
      Database.Data.empty()) {
    return false;
  }
  CERT_DB_RECORD_LOCATION Location;
  if (EFI_ERROR(CertDbRecordFind(Database.Data, Guid, Name, Location))) return false;
  const ByteSpan Pinned = Database.Data.subspan(Location.DataOffset, Location.DataSize);
  if (Pinned.size() != kSha256DigestSize) {
    return Pinned.size() == Signers.ListSize &&
           CompareMem(Pinned.data(), Signers.List, Pinned.size()) == 0;
  }
  const auto First = FirstCertificateOf(Signers.Bytes());
  UINT8 Digest[kSha256DigestSize];
  return First &&
         !EFI_ERROR(
             CalculatePrivAuthVarSignChainSHA256Digest(*First, Signers.TrustedCert(), Digest)) &&
         CompareMem(Digest, Pinned.data(), sizeof Digest) == 0;
}

// The new data behind a descriptor that the caller found to lie within Data.
struct SIGNED_WRITE {
  EFI_TIME TimeStamp;
  ByteSpan SigData;
  ByteSpan Payload;
};

std::optional<SIGNED_WRITE> ParseDescriptor(ByteSpan Data) {
  ByteReader Reader{Data};
  const auto Descriptor = Reader.Read<EFI_VARIABLE_AUTHENTICATION_2>();
  if (!Descriptor) return std::nullopt;
  const WIN_CERTIFICATE_UEFI_GUID& Certificate = Descriptor->AuthInfo;
  if (Certificate.Hdr.dwLength < kWinCertificateHeaderSize) return std::nullopt;
  const auto SigData = Reader.ReadBytes(Certificate.Hdr.dwLength - kWinCertificateHeaderSize);
  if (!SigData) return std::nullopt;
  if (Certificate.Hdr.wCertificateType != WIN_CERT_TYPE_EFI_GUID ||
      Certificate.CertType != EFI_CERT_TYPE_PKCS7_GUID) {
    return std::nullopt;
  }
  return SIGNED_WRITE{Descriptor->TimeStamp, *SigData, Reader.Rest()};
}

// The signed bytes, in the scratch area: the name without its terminator, the GUID, the
// attributes as given, the time stamp, the payload.
EFI_STATUS BuildSignedData(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                           const SIGNED_WRITE& Write, ByteSpan& Signed) {
  const UINTN NameBytes = StrLen(Name) * sizeof(CHAR16);
  UINTN Size =
      NameBytes + sizeof Guid + sizeof Attributes + sizeof(EFI_TIME) + Write.Payload.size();
  void* Scratch = nullptr;
  if (EFI_ERROR(mAuth.Context->GetScratchBuffer(&Size, &Scratch))) return EFI_OUT_OF_RESOURCES;
  auto* Out = static_cast<UINT8*>(Scratch);
  const auto Put = [&Out](const void* Bytes, UINTN Length) {
    CopyMem(Out, Bytes, Length);
    Out += Length;
  };
  Put(Name, NameBytes);
  Put(&Guid, sizeof Guid);
  Put(&Attributes, sizeof Attributes);
  Put(&Write.TimeStamp, sizeof(EFI_TIME));
  Put(Write.Payload.data(), Write.Payload.size());
  Signed = {static_cast<const UINT8*>(Scratch), Size};
  return EFI_SUCCESS;
}

// A private variable is signed by the signer pinned when it was made; a new one with a payload
// pins its signer, and says so in Pinned.
EFI_STATUS VerifyPrivateSigner(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                               const SIGNED_WRITE& Write, ByteSpan Signed, bool Exists,
                               bool& Pinned) {
  SIGNER_LIST Signers;
  if (!Signers.Get(Write.SigData)) return EFI_SECURITY_VIOLATION;
  if (Exists && !MatchesPinnedSigner(Name, Guid, Attributes, Signers))
    return EFI_SECURITY_VIOLATION;
  // The pin proves who signed; this proves that they did.
  if (!Verify(Write.SigData, Signers.TrustedCert(), Signed)) return EFI_SECURITY_VIOLATION;
  if (!Exists && !Write.Payload.empty()) {
    const auto First = FirstCertificateOf(Signers.Bytes());
    if (!First ||
        EFI_ERROR(CertDbRecordInsert(Name, Guid, Attributes, *First, Signers.TrustedCert()))) {
      return EFI_SECURITY_VIOLATION;
    }
    Pinned = true;
  }
  return EFI_SUCCESS;
}

// Checks the signature of the write against the trust anchor of its kind.
EFI_STATUS VerifySignature(TRUST_ANCHOR_KIND Kind, const CHAR16* Name, const EFI_GUID& Guid,
                           UINT32 Attributes, const SIGNED_WRITE& Write, ByteSpan Signed,
                           bool Exists, bool& Pinned) {
  switch (Kind) {
    case TRUST_ANCHOR_KIND::Pk:
      return VerifyByPk(Write.SigData, Signed) ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
    case TRUST_ANCHOR_KIND::Kek:
      return VerifyByKek(Write.SigData, Signed);
    case TRUST_ANCHOR_KIND::Payload: {
      const auto Anchor = FirstListCertificate(Write.Payload);
      if (!Anchor || !Verify(Write.SigData, *Anchor, Signed)) return EFI_SECURITY_VIOLATION;
      return EFI_SUCCESS;
    }
    case TRUST_ANCHOR_KIND::Private:
      return VerifyPrivateSigner(Name, Guid, Attributes, Write, Signed, Exists, Pinned);
  }
  return EFI_SUCCESS;
}

}  // namespace

bool UserPresenceConfirmed() { return false; }

EFI_STATUS TimeBasedPayloadVerifyAndUpdate(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                           UINT32 Attributes, TRUST_ANCHOR_KIND Kind,
                                           bool* Deleted) {
  if (Deleted != nullptr) *Deleted = false;
  FOUND_VARIABLE Old;
  const bool Exists = !EFI_ERROR(AuthLibFindVariable(Name, Guid, Old));
  const bool Append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  const auto Write = ParseDescriptor(Data);
  if (!Write || !HasZeroTimeFields(Write->TimeStamp)) return EFI_SECURITY_VIOLATION;
  if (Exists && !Append && !IsLater(Write->TimeStamp, Old.TimeStamp)) return EFI_SECURITY_VIOLATION;
  if (!DigestIsSha256(Write->SigData)) return EFI_SECURITY_VIOLATION;

  ByteSpan Signed;
  RETURN_IF_ERROR(BuildSignedData(Name, Guid, Attributes, *Write, Signed));
  bool Pinned = false;
  RETURN_IF_ERROR(VerifySignature(Kind, Name, Guid, Attributes, *Write, Signed, Exists, Pinned));

  if (!Write->Payload.empty())
    RETURN_IF_ERROR(SignatureListFormatCheck(Name, Guid, Write->Payload));
  const bool IsDelete = Exists && Write->Payload.empty() && !Append;
  EFI_STATUS Status =
      AuthLibUpdateVariableWithTime(Name, Guid, Write->Payload, Attributes, Write->TimeStamp);
  if (EFI_ERROR(Status)) {
    // A pin for a variable that was never written would refuse the next attempt to create it.
    if (Pinned) CertDbRecordDelete(Name, Guid, Attributes);
    return Status;
  }
  if (Kind == TRUST_ANCHOR_KIND::Private && IsDelete)
    Status = CertDbRecordDelete(Name, Guid, Attributes);
  if (Deleted != nullptr) *Deleted = !EFI_ERROR(Status) && IsDelete;
  return Status;
}

EFI_STATUS PrivateAuthVariableProcess(const CHAR16* Name, const EFI_GUID& Guid, ByteSpan Data,
                                      UINT32 Attributes) {
  constexpr UINT32 kAuthBits =
      EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  FOUND_VARIABLE Old;
  const bool Exists = !EFI_ERROR(AuthLibFindVariable(Name, Guid, Old));
  const bool TimeBased = (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0;
  if (Exists && Old.Attributes == Attributes && (Attributes & kAuthBits) != 0) {
    const auto Certificate = ByteReader{Data}.ReadAt<UINT32>(sizeof(EFI_TIME));
    const bool OnlyDescriptor =
        TimeBased ? Certificate && Data.size() == UINT64{*Certificate} + sizeof(EFI_TIME)
                  : Data.size() == kCountBasedDescriptorSize;
    if (OnlyDescriptor && UserPresenceConfirmed()) {
      RETURN_IF_ERROR(AuthLibUpdateVariable(Name, Guid, {}, 0));
      return TimeBased ? CertDbRecordDelete(Name, Guid, Attributes) : EFI_SUCCESS;
    }
  }
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) return EFI_UNSUPPORTED;
  if (TimeBased) {
    return TimeBasedPayloadVerifyAndUpdate(Name, Guid, Data, Attributes, TRUST_ANCHOR_KIND::Private,
                                           nullptr);
  }
  if (Exists && (Old.Attributes & kAuthBits) != 0) return EFI_WRITE_PROTECTED;
  return AuthLibUpdateVariable(Name, Guid, Data, Attributes);
}
