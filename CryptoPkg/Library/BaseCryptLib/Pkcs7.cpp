// PKCS#7 SignedData: wrapping a bare one in a ContentInfo, verifying it over detached content, and
// listing its signers.
#include <array>
#include <utility>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <Library/BaseCryptLib.h>
#include <Library/MemoryLib.h>
#include <Support/ScopeExit.h>

#include "CryptGate.h"
#include "CryptOwnership.h"
#include "SysCall/CryptMemAllocation.h"

namespace {

// 1.2.840.113549.1.7.2 as DER: the tag, the length and the nine bytes.
constexpr std::array<UINT8, 11> kSignedDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                  0xF7, 0x0D, 0x01, 0x07, 0x02};
// Bytes 0-3 are the outer SEQUENCE tag, the 0x82 that announces two length bytes, and those two
// bytes, so the identifier starts at 4.
constexpr UINTN kOidOffset = 4;
constexpr UINT8 kSequenceTag = 0x30;
constexpr UINT8 kExplicitZeroTag = 0xA0;
constexpr UINT8 kTwoLengthBytes = 0x82;
// The outer length counts everything after its own four bytes.
constexpr UINTN kOuterLengthAdjust = kPkcs7ContentInfoHeaderSize - 4;

// Looks at bytes 4-16 only: eleven of the identifier, then 0xA0 at 15 and 0x82 at 16, hence the
// minimum of 19 - 2 = 17 bytes. The outer tag and both lengths are left to the decoder. The length
// test comes first, so a NULL pointer with length 0 is never read.
bool IsContentInfo(const UINT8* Data, UINTN Length) {
  if (Length < kPkcs7ContentInfoHeaderSize - 2) return false;
  return CompareMem(Data + kOidOffset, kSignedDataOid.data(), kSignedDataOid.size()) == 0 &&
         Data[kOidOffset + kSignedDataOid.size()] == kExplicitZeroTag &&
         Data[kOidOffset + kSignedDataOid.size() + 1] == kTwoLengthBytes;
}

// Keeps the low 16 bits only, so the caller must bound Value first: 0x020F is stored as 02 0F.
void PutBigEndian16(UINT8* To, UINTN Value) {
  To[0] = static_cast<UINT8>(Value >> 8);
  To[1] = static_cast<UINT8>(Value);
}

// A wrapped SignedData that frees itself when it was copied.
struct WrappedSignedData {
  const UINT8* Data = nullptr;
  UINTN Length = 0;
  BOOLEAN WasWrapped = false;
  // Non-null after Wrap only when this object owns a new buffer. Data may instead point at the
  // caller's input, which must then outlive this object.
  UINT8* Copy = nullptr;

  bool Wrap(const UINT8* SignedData, UINTN SignedLength) {
    if (!Pkcs7ContentInfoWrap(SignedData, SignedLength, &WasWrapped, &Copy, &Length)) return false;
    Data = Copy;
    // WasWrapped means that the input already was a ContentInfo, so Copy is the caller's own
    // pointer; without this reset the destructor would free it.
    if (WasWrapped) Copy = nullptr;
    // Bounds an input that was passed through as it is. ListSigners gets its length unchecked, and
    // DecodeSignedData casts it to long.
    return Length <= kCryptMaxLength;
  }
  ~WrappedSignedData() { CryptMemFree(Copy); }
};

bool RegisterDigests() {
  for (const EVP_MD* Digest : {EVP_md5(), EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
    if (EVP_add_digest(Digest) == 0) return false;
  }
  // Makes a lookup of the second name lead to the entry for SHA-1 with RSA.
  return EVP_add_digest_alias(SN_sha1WithRSAEncryption, "RSA-SHA1-2") != 0;
}

// The SignedData, or nullptr when the bytes are no PKCS#7 of that type.
Owned<PKCS7> DecodeSignedData(const WrappedSignedData& Wrapped) {
  // The decoder advances the pointer that it is given, so it works on a local one and Wrapped.Data
  // stays at the start.
  const UINT8* Cursor = Wrapped.Data;
  Owned<PKCS7> P7{d2i_PKCS7(nullptr, &Cursor, static_cast<long>(Wrapped.Length))};
  // The decoder accepts the other PKCS#7 types as well, so the type is checked before a caller
  // relies on signed content.
  if (P7 == nullptr || OBJ_obj2nid(P7->type) != NID_pkcs7_signed) return nullptr;
  return P7;
}

bool VerifySignedData(const UINT8* P7Data, UINTN P7Length, const UINT8* TrustedCert,
                      UINTN CertLength, const UINT8* InData, UINTN DataLength) {
  if (!RegisterDigests()) return false;
  WrappedSignedData Wrapped;
  if (!Wrapped.Wrap(P7Data, P7Length)) return false;
  const Owned<PKCS7> P7 = DecodeSignedData(Wrapped);
  if (P7 == nullptr) return false;

  const UINT8* Cursor = TrustedCert;
  const Owned<X509> Trusted{d2i_X509(nullptr, &Cursor, static_cast<long>(CertLength))};
  const Owned<X509_STORE> Store{X509_STORE_new()};
  // The store takes its own reference to the certificate, so Trusted and Store are each still
  // freed here.
  if (Trusted == nullptr || Store == nullptr ||
      X509_STORE_add_cert(Store.get(), Trusted.get()) != 1) {
    return false;
  }
  // The BIO reads InData in place, without a copy. The kCryptMaxLength check in
  // Pkcs7SignedDataVerify keeps the cast from going negative, which the BIO would take as a
  // request to measure a NUL-terminated string.
  const Owned<BIO> Content{BIO_new_mem_buf(InData, static_cast<int>(DataLength))};
  if (Content == nullptr) return false;

  // The trusted certificate may be an intermediate; validity periods mean nothing without a
  // trusted clock; and variable signers are not issued for a particular purpose.
  X509_STORE_set_flags(Store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_set_purpose(Store.get(), X509_PURPOSE_ANY);
  // No extra certificates are passed, so the signers' certificates must come from the message
  // itself; the store supplies only the trust anchor.
  return PKCS7_verify(P7.get(), nullptr, Store.get(), Content.get(), nullptr, PKCS7_BINARY) == 1;
}

// A list buffer with its records appended one by one, freed unless handed out.
struct SignerListBuilder {
  UINT8* List = nullptr;
  // Starts at 1, so the first record goes to offset 1 and byte 0 stays free until ListSigners
  // knows the count.
  UINTN Length = 1;  // The count byte.
  UINT8 Count = 0;
  // Points into List, which a reallocation may move; each Append sets it again, so it is good only
  // until the next one.
  const UINT8* LastCert = nullptr;
  UINTN LastCertLength = 0;

  // Encodes twice: once with no output for the size, once into the grown list. With certificates
  // of 700 and 800 bytes, the first has its length at 1 and its DER at 5, and Length becomes 705;
  // the second has them at 705 and 709, and Length becomes 1509. The count is one byte, so a 256th
  // certificate fails the whole list.
  bool Append(X509* Cert) {
    const int DerLength = i2d_X509(Cert, nullptr);
    if (DerLength <= 0 || Count == UINT8_MAX) return false;
    const auto CertLength = static_cast<UINT32>(DerLength);
    auto* const Grown =
        static_cast<UINT8*>(CryptMemReallocate(List, Length + sizeof CertLength + CertLength));
    if (Grown == nullptr) return false;
    List = Grown;
    // Records follow each other without padding, so the length is copied as bytes and not stored
    // through a UINT32 pointer.
    CopyMem(List + Length, &CertLength, sizeof CertLength);
    UINT8* Der = List + Length + sizeof CertLength;
    LastCert = Der;
    LastCertLength = CertLength;
    // Length and Count move on only after the encoding wrote the size it announced, so they cover
    // complete records only.
    if (i2d_X509(Cert, &Der) != DerLength) return false;
    Length += sizeof CertLength + CertLength;
    ++Count;
    return true;
  }
  ~SignerListBuilder() { CryptMemFree(List); }
};

bool ListSigners(const UINT8* P7Data, UINTN P7Length, UINT8** CertStack, UINTN* StackLength,
                 UINT8** TrustedCert, UINTN* CertLength) {
  WrappedSignedData Wrapped;
  if (!Wrapped.Wrap(P7Data, P7Length)) return false;
  const Owned<PKCS7> P7 = DecodeSignedData(Wrapped);
  if (P7 == nullptr) return false;
  // The certificates belong to the PKCS#7 object, the stack only to us.
  STACK_OF(X509)* const Signers = PKCS7_get0_signers(P7.get(), nullptr, PKCS7_BINARY);
  if (Signers == nullptr) return false;
  ScopeExit FreeSigners{[&] { sk_X509_free(Signers); }};

  SignerListBuilder Builder;
  // Popping takes from the end: signers A, B, C are listed as C, B, A, and LastCert is left at A.
  while (X509* const Cert = sk_X509_pop(Signers)) {
    if (!Builder.Append(Cert)) return false;
  }
  // Without a record List is still NULL, so this test must come before the count is stored.
  if (Builder.Count == 0) return false;
  Builder.List[0] = Builder.Count;
  // The last step that can fail comes before the outputs are written; on failure the caller's
  // variables are untouched and the builder frees the list.
  void* const Trusted = CryptMemAllocate(Builder.LastCertLength);
  if (Trusted == nullptr) return false;
  CopyMem(Trusted, Builder.LastCert, Builder.LastCertLength);

  *TrustedCert = static_cast<UINT8*>(Trusted);
  *CertLength = Builder.LastCertLength;
  *StackLength = Builder.Length;
  *CertStack = std::exchange(Builder.List, nullptr);
  return true;
}

}  // namespace

BOOLEAN Pkcs7ContentInfoWrap(const UINT8* SignedData, UINTN Length, BOOLEAN* WrapFlag,
                             UINT8** WrapData, UINTN* WrapDataSize) {
  if (WrapFlag == nullptr || WrapData == nullptr || WrapDataSize == nullptr) return false;
  // NULL with length 0 is accepted and gives a buffer that holds the header alone.
  if (SignedData == nullptr && Length != 0) return false;
  if (IsContentInfo(SignedData, Length)) {
    *WrapFlag = true;
    *WrapData = const_cast<UINT8*>(SignedData);
    *WrapDataSize = Length;
    return true;
  }
  // A longer one would get lengths cut to 16 bits: a header that lies about what follows.
  if (Length > kPkcs7MaxWrapLength) return false;
  auto* const Wrapped = static_cast<UINT8*>(CryptMemAllocate(Length + kPkcs7ContentInfoHeaderSize));
  if (Wrapped == nullptr) return false;
  Wrapped[0] = kSequenceTag;
  Wrapped[1] = kTwoLengthBytes;
  // For 512 bytes the outer length is 512 + 15 = 527 (02 0F), the inner one is 512 (02 00) and the
  // buffer has 531 bytes. At the limit of 65520 the outer length is exactly 0xFFFF.
  PutBigEndian16(Wrapped + 2, Length + kOuterLengthAdjust);
  CopyMem(Wrapped + kOidOffset, kSignedDataOid.data(), kSignedDataOid.size());
  Wrapped[15] = kExplicitZeroTag;
  Wrapped[16] = kTwoLengthBytes;
  PutBigEndian16(Wrapped + 17, Length);
  if (Length != 0) CopyMem(Wrapped + kPkcs7ContentInfoHeaderSize, SignedData, Length);
  *WrapFlag = false;
  *WrapData = Wrapped;
  *WrapDataSize = Length + kPkcs7ContentInfoHeaderSize;
  return true;
}

BOOLEAN Pkcs7SignedDataVerify(const UINT8* P7Data, UINTN P7Length, const UINT8* TrustedCert,
                              UINTN CertLength, const UINT8* InData, UINTN DataLength) {
  // Empty content still needs a non-null InData, with DataLength 0.
  if (P7Data == nullptr || TrustedCert == nullptr || InData == nullptr) return false;
  if (P7Length > kCryptMaxLength || CertLength > kCryptMaxLength || DataLength > kCryptMaxLength) {
    return false;
  }
  return InCryptLibrary(false, [&] {
    return VerifySignedData(P7Data, P7Length, TrustedCert, CertLength, InData, DataLength);
  });
}

BOOLEAN Pkcs7SignerListGet(const UINT8* P7Data, UINTN P7Length, UINT8** CertStack,
                           UINTN* StackLength, UINT8** TrustedCert, UINTN* CertLength) {
  if (P7Data == nullptr || CertStack == nullptr || StackLength == nullptr ||
      TrustedCert == nullptr || CertLength == nullptr) {
    return false;
  }
  return InCryptLibrary(false, [&] {
    return ListSigners(P7Data, P7Length, CertStack, StackLength, TrustedCert, CertLength);
  });
}

void Pkcs7SignerListFree(UINT8* CertStack, UINT8* TrustedCert) {
  CryptFree(CertStack);
  CryptFree(TrustedCert);
}

// Takes only buffers that this library allocated. An input that Pkcs7ContentInfoWrap returned with
// *WrapFlag TRUE is still the caller's and must not come here.
void CryptFree(void* Buffer) { CryptMemFree(Buffer); }
