// The names of PCI class codes: base class, subclass and programming interface, as the PCI Code
// and ID Assignment Specification describes them.
#pragma once

#include <Base/Types.h>

// Prints "base - subclass - interface" (or without the interface); a code that is not known
// prints "UNDEFINED" at its level and every level below.
void PciPrintClassCode(const UINT8 ClassCode[3], bool IncludeInterface);
