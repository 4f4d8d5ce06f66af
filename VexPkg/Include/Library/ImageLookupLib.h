// Names the loaded image behind a code address, for exception dumps.
#pragma once

#include <Base/Types.h>

// The base of the PE or TE image that contains Address, or 0. Reads downward without a bound, so it
// can fault: print everything else first.
UINTN FindImageBaseByAddress(UINTN Address);

// The file name in the image's CodeView record, or nullptr.
const CHAR8* GetImagePdbPath(const void* ImageBase);
