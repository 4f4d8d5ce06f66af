// Where one shell path lies against another, device and path compared.
#pragma once

#include <Base/Types.h>

enum class SamePlace : UINT8 { Apart, Same, Below };

// Same when both name one file of one device, Below when Inner lies inside the directory Outer.
SamePlace Level2ComparePlaces(const CHAR16* Inner, const CHAR16* Outer);
