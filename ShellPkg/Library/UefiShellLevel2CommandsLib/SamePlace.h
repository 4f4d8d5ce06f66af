// Where one shell path lies against another, device and path compared.
#pragma once

#include <Base/Types.h>

enum class SamePlace : UINT8 { Apart, Same, Below };

// Same when both name one file of one device, Below when Inner lies inside the directory Outer.
SamePlace Level2ComparePlaces(const CHAR16* Inner, const CHAR16* Outer);

// Whether the two paths lie on one device, whatever map names they use.
bool Level2SameDevice(const CHAR16* First, const CHAR16* Second);
