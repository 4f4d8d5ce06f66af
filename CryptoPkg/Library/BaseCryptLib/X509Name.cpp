// The subject's common name by a walk over the DER headers, which needs nothing of the crypto
// library: an image that only shows names stays small.
#include <openssl/asn1.h>

#include <Library/BaseCryptLib.h>

#include "DerElement.h"

namespace {

// These are the identifier's content bytes without tag and length. The first two numbers share one
// byte: 2 * 40 + 5 = 85 = 0x55.
constexpr UINT8 kCommonNameOid[] = {0x55, 0x04, 0x03};  // 2.5.4.3

bool IsUniversal(const DER_ELEMENT& Element, int Tag, bool Constructed) {
  return Element.Class == V_ASN1_UNIVERSAL && Element.Tag == Tag &&
         Element.Constructed == Constructed;
}

// Appends the code point as UTF-8 while it fits before the terminator.
void PutUtf8(UINT32 CodePoint, char* Buffer, UINTN BufferSize, UINTN& Used) {
  // Four bytes hold the longest sequence. The sequence is built here first, so that its full
  // length is known before anything reaches Buffer.
  char Bytes[4];
  UINTN Count = 0;
  if (CodePoint < 0x80) {
    Bytes[Count++] = static_cast<char>(CodePoint);
  } else if (CodePoint < 0x800) {
    // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    Bytes[Count++] = static_cast<char>(0xC0 | CodePoint >> 6);
    Bytes[Count++] = static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else if (CodePoint < 0x10000) {
    // U+20AC becomes E2 82 AC, from the bit groups 2, 0x02 and 0x2C.
    Bytes[Count++] = static_cast<char>(0xE0 | CodePoint >> 12);
    Bytes[Count++] = static_cast<char>(0x80 | (CodePoint >> 6 & 0x3F));
    Bytes[Count++] = static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else {
    Bytes[Count++] = static_cast<char>(0xF0 | (CodePoint >> 18 & 0x07));
    Bytes[Count++] = static_cast<char>(0x80 | (CodePoint >> 12 & 0x3F));
    Bytes[Count++] = static_cast<char>(0x80 | (CodePoint >> 6 & 0x3F));
    Bytes[Count++] = static_cast<char>(0x80 | (CodePoint & 0x3F));
  }
  // A sequence goes in whole or not at all, and >= keeps a byte for the terminator. With
  // BufferSize 8 and Used 5, two bytes fit, but three would fill the last place and are dropped.
  if (Used + Count >= BufferSize) return;
  for (UINTN Index = 0; Index < Count; ++Index) Buffer[Used++] = Bytes[Index];
}

EFI_STATUS ConvertName(const DER_ELEMENT& Value, char* Buffer, UINTN BufferSize) {
  // BufferSize must be at least 1, since the terminator is written even for an empty value.
  const UINTN Size = static_cast<UINTN>(Value.End - Value.Content);
  UINTN Used = 0;
  switch (Value.Tag) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
      // These bytes are copied as they stand, without a check against the string type, until
      // BufferSize - 1 of them are stored.
      for (UINTN Index = 0; Index < Size && Used + 1 < BufferSize; ++Index) {
        Buffer[Used++] = static_cast<char>(Value.Content[Index]);
      }
      break;
    case V_ASN1_T61STRING:  // Read as Latin-1, as the library does.
      for (UINTN Index = 0; Index < Size; ++Index) {
        PutUtf8(Value.Content[Index], Buffer, BufferSize, Used);
      }
      break;
    case V_ASN1_BMPSTRING:
      // The loop reads bytes in pairs, so an odd size would make its last step read beyond the
      // value.
      if (Size % 2 != 0) return EFI_INVALID_PARAMETER;
      for (UINTN Index = 0; Index < Size; Index += 2) {
        // The high byte comes first: 0x20 0xAC gives 0x20AC.
        PutUtf8(UINT32{Value.Content[Index]} << 8 | Value.Content[Index + 1], Buffer, BufferSize,
                Used);
      }
      break;
    case V_ASN1_UNIVERSALSTRING:
      if (Size % 4 != 0) return EFI_INVALID_PARAMETER;
      for (UINTN Index = 0; Index < Size; Index += 4) {
        // The bytes are widened to UINT32 before the shift; a plain UINT8 would be promoted to
        // int, where a top byte of 0x80 or more shifted by 24 reaches the sign bit.
        const UINT32 CodePoint = UINT32{Value.Content[Index]} << 24 |
                                 UINT32{Value.Content[Index + 1]} << 16 |
                                 UINT32{Value.Content[Index + 2]} << 8 | Value.Content[Index + 3];
        // 0x10FFFF is the last Unicode code point. Characters before a bad one may already be in
        // Buffer, unterminated; X509SubjectCommonNameFind empties it on error.
        if (CodePoint > 0x10FFFF) return EFI_INVALID_PARAMETER;
        PutUtf8(CodePoint, Buffer, BufferSize, Used);
      }
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  Buffer[Used] = 0;
  return EFI_SUCCESS;
}

// Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serialNumber,
// signature, issuer, validity, subject, ... }, ... }; subject ::= SEQUENCE OF SET OF
// SEQUENCE { type OBJECT IDENTIFIER, value }.
EFI_STATUS WalkToCommonName(const UINT8* Cert, UINTN CertSize, char* Buffer, UINTN BufferSize) {
  const UINT8* Cursor = Cert;
  DER_ELEMENT Outer{};
  DER_ELEMENT Tbs{};
  if (!DerElementRead(Cursor, Cert + CertSize, Outer) ||
      !IsUniversal(Outer, V_ASN1_SEQUENCE, true)) {
    return EFI_INVALID_PARAMETER;
  }
  Cursor = Outer.Content;
  if (!DerElementRead(Cursor, Outer.End, Tbs) || !IsUniversal(Tbs, V_ASN1_SEQUENCE, true)) {
    return EFI_INVALID_PARAMETER;
  }
  Cursor = Tbs.Content;
  DER_ELEMENT Field{};
  // This first field is either the [0] version or, when that is left out, the serial number. Its
  // class decides how many fields are still in front of the subject.
  if (!DerElementRead(Cursor, Tbs.End, Field)) return EFI_INVALID_PARAMETER;
  // Past the version, if there is one, the serial number, signature, issuer and validity.
  const UINTN ToSkip = Field.Class == V_ASN1_CONTEXT_SPECIFIC ? 4 : 3;
  // With a version, four fields follow before the subject; without one, the serial number has just
  // been read and three remain. Cursor stands at the subject after the loop.
  for (UINTN Skipped = 0; Skipped < ToSkip; ++Skipped) {
    if (!DerElementRead(Cursor, Tbs.End, Field)) return EFI_INVALID_PARAMETER;
  }
  DER_ELEMENT Subject{};
  if (!DerElementRead(Cursor, Tbs.End, Subject) || !IsUniversal(Subject, V_ASN1_SEQUENCE, true)) {
    return EFI_INVALID_PARAMETER;
  }
  // Each read moves InSubject past one SET, which is what ends the loop. An empty subject skips it
  // and gives EFI_NOT_FOUND.
  for (const UINT8* InSubject = Subject.Content; InSubject < Subject.End;) {
    DER_ELEMENT Set{};
    if (!DerElementRead(InSubject, Subject.End, Set) || !IsUniversal(Set, V_ASN1_SET, true)) {
      return EFI_INVALID_PARAMETER;
    }
    // One SET may hold several attributes, so each of them is looked at.
    for (const UINT8* InSet = Set.Content; InSet < Set.End;) {
      DER_ELEMENT Attribute{};
      DER_ELEMENT Type{};
      DER_ELEMENT Value{};
      if (!DerElementRead(InSet, Set.End, Attribute) ||
          !IsUniversal(Attribute, V_ASN1_SEQUENCE, true)) {
        return EFI_INVALID_PARAMETER;
      }
      const UINT8* InAttribute = Attribute.Content;
      // Only the type must be an OBJECT IDENTIFIER. The value may be any element here, because its
      // tag matters only once the attribute proves to be the common name.
      if (!DerElementRead(InAttribute, Attribute.End, Type) ||
          !IsUniversal(Type, V_ASN1_OBJECT, false) ||
          !DerElementRead(InAttribute, Attribute.End, Value)) {
        return EFI_INVALID_PARAMETER;
      }
      const UINTN OidSize = static_cast<UINTN>(Type.End - Type.Content);
      // The sizes are compared first, so the byte comparison never reads past a shorter
      // identifier.
      if (OidSize == sizeof(kCommonNameOid) &&
          __builtin_memcmp(Type.Content, kCommonNameOid, OidSize) == 0) {
        // The first common name decides: if its conversion fails, that error is returned and no
        // later one is tried.
        return ConvertName(Value, Buffer, BufferSize);
      }
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS X509SubjectCommonNameFind(const UINT8* Cert, UINTN CertSize, char* CommonName,
                                     UINTN BufferSize) {
  // A BufferSize of 0 is refused because even an empty name needs its terminator.
  if (Cert == nullptr || CommonName == nullptr || BufferSize == 0 || CertSize > kCryptMaxLength) {
    return EFI_INVALID_PARAMETER;
  }
  CommonName[0] = 0;
  const EFI_STATUS Status = WalkToCommonName(Cert, CertSize, CommonName, BufferSize);
  // A conversion that fails midway may have stored characters already; clearing the first byte
  // again leaves an empty string with every error from the walk.
  if (EFI_ERROR(Status)) CommonName[0] = 0;
  return Status;
}
