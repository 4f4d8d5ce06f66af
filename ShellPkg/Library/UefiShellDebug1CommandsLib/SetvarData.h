// The data items of setvar: the text after "=" turned into the bytes of a variable's value.
#pragma once

#include <Base/Status.h>

// Converts one item. With no buffer, or one smaller than the item, EFI_BUFFER_TOO_SMALL and the
// item's size in Size; with room the bytes and their count.
//   EFI_INVALID_PARAMETER  the item has no valid form.
//   EFI_NOT_FOUND          a device path that cannot be converted (no protocol, or bad text).
//   EFI_OUT_OF_RESOURCES
EFI_STATUS SetvarParseDataItem(const CHAR16* Text, UINTN& Size, void* Buffer);
// Whether every character is a hexadecimal digit; an empty text is.
bool SetvarIsHexText(const CHAR16* Text);
