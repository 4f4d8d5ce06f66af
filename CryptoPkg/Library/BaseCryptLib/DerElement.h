// DER elements read by their headers alone. Walking a certificate's outer layers (to its
// to-be-signed part or its subject) needs no crypto library: no templates, no start-up, no error
// queue, so that an image that only finds those parts links none of it. The library's own header
// reader reports errors on its queue, which starts the library, so this one reads the same
// headers the same way (a host test compares the two) without it.
#pragma once

#include <Base/Types.h>

// One element: its identifier and the bounds of its content.
struct DER_ELEMENT {
  int Tag;    // The tag number, of the low or the high-tag-number form.
  int Class;  // The identifier's two class bits in place: 0x00 universal ... 0xC0 private.
  bool Constructed;
  const UINT8* Content;
  const UINT8* End;
};

// Reads the element that starts at Cursor and must end by End, and moves Cursor past it.
// false, with Cursor unmoved, for no bytes left, a header cut short, an indefinite length, a tag
// number above INT_MAX, or a length that passes End or kCryptMaxLength.
bool DerElementRead(const UINT8*& Cursor, const UINT8* End, DER_ELEMENT& Element);
