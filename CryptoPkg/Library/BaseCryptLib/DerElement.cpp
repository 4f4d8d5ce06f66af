// The identifier and length octets of X.690's basic and distinguished encoding rules.
#include "DerElement.h"

#include <climits>

#include <Library/BaseCryptLib.h>

namespace {

constexpr UINT8 kClassBits = 0xC0;
constexpr UINT8 kConstructedBit = 0x20;
constexpr UINT8 kLowTagBits = 0x1F;  // All set: the tag number follows in base 128.
constexpr UINT8 kMoreBit = 0x80;     // Of a base-128 tag byte and of the first length byte.
constexpr UINT8 kTagByteBits = 0x7F;
constexpr UINT8 kIndefiniteLength = 0x80;
constexpr UINT8 kLengthCountBits = 0x7F;

bool ReadTag(const UINT8*& Cursor, const UINT8* End, UINT8 Identifier, int& Tag) {
  if ((Identifier & kLowTagBits) != kLowTagBits) {
    Tag = Identifier & kLowTagBits;
    return true;
  }
  unsigned Number = 0;
  for (UINT8 Byte = kMoreBit; (Byte & kMoreBit) != 0;) {
    if (Cursor == End || Number > (INT_MAX >> 7)) return false;
    Byte = *Cursor++;
    Number = Number << 7 | (Byte & kTagByteBits);
  }
  Tag = static_cast<int>(Number);
  return true;
}

bool ReadLength(const UINT8*& Cursor, const UINT8* End, UINTN& Length) {
  if (Cursor == End) return false;
  const UINT8 First = *Cursor++;
  if (First == kIndefiniteLength) return false;
  if ((First & kMoreBit) == 0) {
    Length = First;
    return true;
  }
  Length = 0;
  for (UINT8 Count = First & kLengthCountBits; Count != 0; --Count) {
    // Leading zero bytes are allowed, as BER allows them; the value must stay in range.
    if (Cursor == End || Length > (kCryptMaxLength >> 8)) return false;
    Length = Length << 8 | *Cursor++;
  }
  return true;
}

}  // namespace

bool DerElementRead(const UINT8*& Cursor, const UINT8* End, DER_ELEMENT& Element) {
  if (Cursor == nullptr || Cursor >= End) return false;
  const UINT8* Next = Cursor;
  const UINT8 Identifier = *Next++;
  int Tag = 0;
  UINTN Length = 0;
  if (!ReadTag(Next, End, Identifier, Tag) || !ReadLength(Next, End, Length)) return false;
  if (Length > static_cast<UINTN>(End - Next)) return false;
  Element = {Tag, Identifier & kClassBits, (Identifier & kConstructedBit) != 0, Next,
             Next + Length};
  Cursor = Element.End;
  return true;
}
