// X.509 certificates: parsing, the subject's common name, the to-be-signed part and the key type.
#include <algorithm>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <Library/BaseCryptLib.h>
#include <Library/MemoryLib.h>

#include "CryptGate.h"
#include "CryptOwnership.h"
#include "DerElement.h"

namespace {

// d2i_X509 advances the pointer it is given, so it works on the local Cursor and the caller's Cert
// stays at the first byte. The public functions reject sizes above kCryptMaxLength before CertSize
// is narrowed to long here. The result is nullptr when the bytes do not parse.
Owned<X509> ParseDer(const UINT8* Cert, UINTN CertSize) {
  const UINT8* Cursor = Cert;
  return Owned<X509>{d2i_X509(nullptr, &Cursor, static_cast<long>(CertSize))};
}

EFI_STATUS CopyCommonName(const UINT8* Cert, UINTN CertSize, char* CommonName) {
  const Owned<X509> Parsed = ParseDer(Cert, CertSize);
  if (Parsed == nullptr) return EFI_INVALID_PARAMETER;
  X509_NAME* const Subject = X509_get_subject_name(Parsed.get());
  if (Subject == nullptr) return EFI_INVALID_PARAMETER;
  // The search starts after index -1, that is, at the first entry, so a subject with several
  // common names yields its first one. A negative index means there is none, which falls through
  // the null checks below to EFI_NOT_FOUND.
  const int Index = X509_NAME_get_index_by_NID(Subject, NID_commonName, -1);
  const X509_NAME_ENTRY* const Entry = Index < 0 ? nullptr : X509_NAME_get_entry(Subject, Index);
  const ASN1_STRING* const Value = Entry == nullptr ? nullptr : X509_NAME_ENTRY_get_data(Entry);
  if (Value == nullptr) return EFI_NOT_FOUND;

  unsigned char* Utf8 = nullptr;
  const int Length = ASN1_STRING_to_UTF8(&Utf8, Value);
  if (Length < 0) return EFI_INVALID_PARAMETER;
  // One byte is kept for the terminator: a name of exactly kX509CommonNameBufferSize bytes loses
  // its last byte, and the zero lands in the buffer's last place.
  const UINTN Copied = std::min<UINTN>(static_cast<UINTN>(Length), kX509CommonNameBufferSize - 1);
  CopyMem(CommonName, Utf8, Copied);
  CommonName[Copied] = 0;
  // ASN1_STRING_to_UTF8 allocated this buffer, so it goes back through the library's own free
  // function.
  OPENSSL_free(Utf8);
  return EFI_SUCCESS;
}

bool IsSequence(const DER_ELEMENT& Element) {
  return Element.Class == V_ASN1_UNIVERSAL && Element.Tag == V_ASN1_SEQUENCE && Element.Constructed;
}

// Certificate ::= SEQUENCE { tbsCertificate SEQUENCE, ... }: the inner SEQUENCE, its header
// included.
bool FindTbsPart(const UINT8* Cert, UINTN CertSize, const UINT8** TbsCert, UINTN* TbsLength) {
  const UINT8* Cursor = Cert;
  DER_ELEMENT Outer{};
  if (!DerElementRead(Cursor, Cert + CertSize, Outer) || !IsSequence(Outer)) return false;
  Cursor = Outer.Content;
  DER_ELEMENT Tbs{};
  // The inner read is limited by Outer.End, not by the end of Cert, so the to-be-signed part has
  // to lie within the outer SEQUENCE. The length reported below runs from the inner header: a
  // 4-byte header with 600 content bytes gives 604.
  if (!DerElementRead(Cursor, Outer.End, Tbs) || !IsSequence(Tbs)) return false;
  *TbsCert = Outer.Content;
  *TbsLength = static_cast<UINTN>(Tbs.End - Outer.Content);
  return true;
}

bool HasRsaKey(const UINT8* Cert, UINTN CertSize) {
  const Owned<RSA> Copy{RSA_new()};
  const Owned<X509> Parsed = ParseDer(Cert, CertSize);
  if (Copy == nullptr || Parsed == nullptr) return false;
  const Owned<EVP_PKEY> Key{X509_get_pubkey(Parsed.get())};
  // The key's own type has to be plain RSA; a key of type EVP_PKEY_RSA_PSS gives false.
  if (Key == nullptr || EVP_PKEY_get_id(Key.get()) != EVP_PKEY_RSA) return false;
  // A get0 function lends its result: Public belongs to Key and must not be freed here.
  const RSA* const Public = EVP_PKEY_get0_RSA(Key.get());
  if (Public == nullptr) return false;
  // Duplicating the key proves that its numbers can be used.
  BIGNUM* const Modulus = BN_dup(RSA_get0_n(Public));
  BIGNUM* const Exponent = BN_dup(RSA_get0_e(Public));
  // RSA_set0_key takes ownership of both numbers only when it returns 1, and Copy then frees them.
  // On every other path they are still owned here, and BN_free accepts the nullptr of a failed
  // duplication.
  if (Modulus == nullptr || Exponent == nullptr ||
      RSA_set0_key(Copy.get(), Modulus, Exponent, nullptr) != 1) {
    BN_free(Modulus);
    BN_free(Exponent);
    return false;
  }
  return true;
}

}  // namespace

BOOLEAN X509CertParse(const UINT8* Cert, UINTN CertSize, X509_CERTIFICATE** Certificate) {
  if (Certificate == nullptr) return false;
  *Certificate = nullptr;
  // *Certificate is already nullptr at this point, so a caller that ignores the result finds no
  // stale pointer.
  if (Cert == nullptr || CertSize > kCryptMaxLength) return false;
  *Certificate = InCryptLibrary(static_cast<X509_CERTIFICATE*>(nullptr), [&] {
    // release() takes the certificate out of its owner, which would otherwise free it on return.
    // The caller then holds it until X509CertFree.
    return reinterpret_cast<X509_CERTIFICATE*>(ParseDer(Cert, CertSize).release());
  });
  return *Certificate != nullptr;
}

void X509CertFree(X509_CERTIFICATE* Certificate) {
  if (Certificate == nullptr) return;
  InCryptLibrary(0, [&] {
    X509_free(reinterpret_cast<X509*>(Certificate));
    return 0;
  });
}

EFI_STATUS X509SubjectCommonNameGet(const UINT8* Cert, UINTN CertSize,
                                    char CommonName[kX509CommonNameBufferSize]) {
  // CommonName is left untouched on these errors; CopyCommonName writes to it only once the
  // conversion has succeeded.
  if (Cert == nullptr || CommonName == nullptr || CertSize > kCryptMaxLength) {
    return EFI_INVALID_PARAMETER;
  }
  return InCryptLibrary(EFI_INVALID_PARAMETER,
                        [&] { return CopyCommonName(Cert, CertSize, CommonName); });
}

BOOLEAN X509TbsPartGet(const UINT8* Cert, UINTN CertSize, const UINT8** TbsCert, UINTN* TbsLength) {
  // The outputs are set only on success, and *TbsCert then points into Cert, so it is valid no
  // longer than the caller's buffer.
  if (Cert == nullptr || TbsCert == nullptr || TbsLength == nullptr || CertSize > kCryptMaxLength) {
    return false;
  }
  // The walk over the headers needs nothing of the library.
  return FindTbsPart(Cert, CertSize, TbsCert, TbsLength);
}

BOOLEAN RsaKeyFromX509Check(const UINT8* Cert, UINTN CertSize) {
  if (Cert == nullptr || CertSize > kCryptMaxLength) return false;
  return InCryptLibrary(false, [&] { return HasRsaKey(Cert, CertSize); });
}
