// The certificate databases: certdb for non-volatile private variables, certdbv for volatile
// ones. Each is a u32 total size and then records back to back, unaligned:
//
//   { VendorGuid, CertNodeSize, NameSize, CertDataSize } name (NameSize UCS-2 characters) signer
//
// The signer this library pins is a SHA-256 digest; a record of another size holds a whole signer
// list. A record that breaks the layout ends every walk, so that no walk loops or leaves the data.
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Support/PoolPtr.h>

#include "AuthServiceInternal.h"

namespace {

constexpr UINTN kCertDbRecordHeaderSize = sizeof(AUTH_CERT_DB_DATA);

struct CERT_DB_RECORD {
  AUTH_CERT_DB_DATA Header;
  UINTN Offset;
  ByteSpan Name;  // NameSize UCS-2 characters, unaligned.
};

// The record at Offset, whose CertNodeSize keeps to the data. None where the layout breaks.
std::optional<CERT_DB_RECORD> RecordAt(ByteSpan Database, UINTN Offset) {
  const ByteReader Reader{Database};
  const auto Header = Reader.ReadAt<AUTH_CERT_DB_DATA>(Offset);
  if (!Header || Header->CertNodeSize < kCertDbRecordHeaderSize ||
      !Reader.BytesAt(Offset, Header->CertNodeSize)) {
    return std::nullopt;
  }
  const auto Name =
      Reader.BytesAt(Offset + kCertDbRecordHeaderSize, UINT64{Header->NameSize} * sizeof(CHAR16));
  if (!Name || kCertDbRecordHeaderSize + Name->size() > Header->CertNodeSize) return std::nullopt;
  return CERT_DB_RECORD{*Header, Offset, *Name};
}

bool SizeFieldMatches(ByteSpan Database) {
  const auto Size = ByteReader{Database}.ReadAt<UINT32>(0);
  return Size && *Size == Database.size();
}

// Writes a new database image that was built in CertDbBuffer.
EFI_STATUS WriteDatabase(UINT32 Attributes, UINTN Size) {
  const UINT32 Total = static_cast<UINT32>(Size);
  CopyMem(mAuth.CertDbBuffer, &Total, sizeof Total);
  const bool Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  return AuthLibUpdateVariable(CertDbNameFor(Attributes), kCertDbVendorGuid,
                               {mAuth.CertDbBuffer, Size},
                               Volatile ? kCertDbVolatileAttributes : kCertDbAttributes);
}

}  // namespace

const CHAR16* CertDbNameFor(UINT32 Attributes) {
  return (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? EFI_CERT_DB_NAME
                                                       : EFI_CERT_DB_VOLATILE_NAME;
}

EFI_STATUS CertDbRecordFind(ByteSpan Database, const EFI_GUID& Guid, const CHAR16* Name,
                            CERT_DB_RECORD_LOCATION& Location) {
  if (Name == nullptr || Database.data() == nullptr || !SizeFieldMatches(Database))
    return EFI_INVALID_PARAMETER;
  const UINTN NameLength = StrLen(Name);
  for (UINTN Offset = sizeof(UINT32); Offset < Database.size();) {
    const auto Record = RecordAt(Database, Offset);
    if (!Record) return EFI_INVALID_PARAMETER;
    const AUTH_CERT_DB_DATA& Header = Record->Header;
    if (Header.VendorGuid == Guid) {
      const UINT64 Expected =
          kCertDbRecordHeaderSize + UINT64{Header.NameSize} * sizeof(CHAR16) + Header.CertDataSize;
      if (Header.CertNodeSize != Expected) return EFI_INVALID_PARAMETER;
      if (Header.NameSize == NameLength &&
          CompareMem(Record->Name.data(), Name, Record->Name.size()) == 0) {
        Location = {.RecordOffset = Offset,
                    .RecordSize = Header.CertNodeSize,
                    .DataOffset = Offset + kCertDbRecordHeaderSize + Record->Name.size(),
                    .DataSize = Header.CertDataSize};
        return EFI_SUCCESS;
      }
    }
    Offset += Header.CertNodeSize;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS CertDbRecordInsert(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                              ByteSpan SignerCert, ByteSpan TrustedCert) {
  if (Name == nullptr || TrustedCert.empty()) return EFI_INVALID_PARAMETER;
  FOUND_VARIABLE Database;
  if (EFI_ERROR(AuthLibFindVariable(CertDbNameFor(Attributes), kCertDbVendorGuid, Database)) ||
      Database.Data.empty()) {
    return EFI_NOT_FOUND;
  }
  CERT_DB_RECORD_LOCATION Location;
  const EFI_STATUS Found = CertDbRecordFind(Database.Data, Guid, Name, Location);
  if (Found != EFI_NOT_FOUND) return EFI_SECURITY_VIOLATION;  // Pinned already, or unreadable.

  const UINTN NameBytes = StrLen(Name) * sizeof(CHAR16);
  const UINTN NodeSize = kCertDbRecordHeaderSize + NameBytes + kSha256DigestSize;
  const UINTN NewSize = Database.Data.size() + NodeSize;
  if (NewSize > mAuth.CertDbBufferSize) return EFI_OUT_OF_RESOURCES;
  UINT8 Digest[kSha256DigestSize];
  RETURN_IF_ERROR(CalculatePrivAuthVarSignChainSHA256Digest(SignerCert, TrustedCert, Digest));

  UINT8* Out = mAuth.CertDbBuffer;
  CopyMem(Out, Database.Data.data(), Database.Data.size());
  Out += Database.Data.size();
  const AUTH_CERT_DB_DATA Header{.VendorGuid = Guid,
                                 .CertNodeSize = static_cast<UINT32>(NodeSize),
                                 .NameSize = static_cast<UINT32>(NameBytes / sizeof(CHAR16)),
                                 .CertDataSize = kSha256DigestSize};
  CopyMem(Out, &Header, sizeof Header);
  CopyMem(Out + sizeof Header, Name, NameBytes);
  CopyMem(Out + sizeof Header + NameBytes, Digest, sizeof Digest);
  return WriteDatabase(Attributes, NewSize);
}

EFI_STATUS CertDbRecordDelete(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes) {
  if (Name == nullptr) return EFI_INVALID_PARAMETER;
  FOUND_VARIABLE Database;
  RETURN_IF_ERROR(AuthLibFindVariable(CertDbNameFor(Attributes), kCertDbVendorGuid, Database));
  if (Database.Data.empty()) return EFI_NOT_FOUND;
  if (Database.Data.size() == sizeof(UINT32)) return EFI_SUCCESS;
  CERT_DB_RECORD_LOCATION Location;
  RETURN_IF_ERROR(CertDbRecordFind(Database.Data, Guid, Name, Location));

  const ByteSpan Before = Database.Data.first(Location.RecordOffset);
  const ByteSpan After = Database.Data.subspan(Location.RecordOffset + Location.RecordSize);
  CopyMem(mAuth.CertDbBuffer, Before.data(), Before.size());
  CopyMem(mAuth.CertDbBuffer + Before.size(), After.data(), After.size());
  return WriteDatabase(Attributes, Before.size() + After.size());
}

EFI_STATUS CertDbClean() {
  // Offset of the first record not yet examined; a record whose removal failed is stepped over,
  // so that the walk ends.
  UINTN Resume = sizeof(UINT32);
  for (;;) {
    FOUND_VARIABLE Database;
    RETURN_IF_ERROR(AuthLibFindVariable(EFI_CERT_DB_NAME, kCertDbVendorGuid, Database));
    if (Database.Data.empty()) return EFI_NOT_FOUND;
    if (!SizeFieldMatches(Database.Data)) {
      WriteDebugMessage(DEBUG_WARN, "certdb: size field 0x%x does not match 0x%x, not cleaned\n",
                        ByteReader{Database.Data}.ReadAt<UINT32>(0).value_or(0),
                        Database.Data.size());
      return EFI_SUCCESS;
    }
    bool Removed = false;
    UINTN Offset = Resume;
    for (; Offset < Database.Data.size() && !Removed;) {
      const auto Record = RecordAt(Database.Data, Offset);
      if (!Record) {
        WriteDebugMessage(DEBUG_WARN, "certdb: record at 0x%x breaks the layout, not cleaned\n",
                          Offset);
        return EFI_SUCCESS;
      }
      const UINTN Next = Offset + Record->Header.CertNodeSize;
      PoolPtr<CHAR16> Name = PoolPtr<CHAR16>::Zeroed(Record->Name.size() + sizeof(CHAR16));
      if (!Name) return EFI_OUT_OF_RESOURCES;
      CopyMem(Name.Get(), Record->Name.data(), Record->Name.size());
      const EFI_GUID Guid = Record->Header.VendorGuid;
      FOUND_VARIABLE Variable;
      const bool Exists = !EFI_ERROR(AuthLibFindVariable(Name.Get(), Guid, Variable));
      if (!Exists ||
          (Variable.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) == 0) {
        const UINT32 Attributes = (Exists ? Variable.Attributes : 0) | EFI_VARIABLE_NON_VOLATILE;
        if (!EFI_ERROR(CertDbRecordDelete(Name.Get(), Guid, Attributes))) {
          WriteDebugMessage(DEBUG_INFO,
                            "Recovery!! Cert for Auth Variable %s Guid %g is removed for "
                            "consistency\n",
                            Name.Get(), &Guid);
          Removed = true;  // The records behind it moved up to Offset.
          continue;
        }
      }
      Offset = Next;
    }
    if (!Removed) return EFI_SUCCESS;
    Resume = Offset;
  }
}

EFI_STATUS CalculatePrivAuthVarSignChainSHA256Digest(ByteSpan SignerCert, ByteSpan TrustedCert,
                                                     UINT8 (&Digest)[kSha256DigestSize]) {
  char CommonName[kX509CommonNameBufferSize] = {};
  const EFI_STATUS Status =
      X509SubjectCommonNameGet(SignerCert.data(), SignerCert.size(), CommonName);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_INFO, "%a Get SignerCert CommonName failed with status %x\n",
                      "CalculatePrivAuthVarSignChainSHA256Digest", Status);
    return EFI_ABORTED;
  }
  const UINT8* Tbs = nullptr;
  UINTN TbsSize = 0;
  if (!X509TbsPartGet(TrustedCert.data(), TrustedCert.size(), &Tbs, &TbsSize)) {
    WriteDebugMessage(DEBUG_INFO, "%a Get Top-level Cert tbsCertificate failed!\n",
                      "CalculatePrivAuthVarSignChainSHA256Digest");
    return EFI_ABORTED;
  }
  SetMem(Digest, sizeof Digest, 0);
  void* const Context = mAuth.Sha256Context;
  const bool Done = Context != nullptr && Sha256Init(Context) &&
                    Sha256Update(Context, CommonName, AsciiStrLen(CommonName)) &&
                    Sha256Update(Context, Tbs, TbsSize) && Sha256Final(Context, Digest);
  return Done ? EFI_SUCCESS : EFI_ABORTED;
}
