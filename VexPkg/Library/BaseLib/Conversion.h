// The number parsers, for both character sizes, which the address parsers build on.
#pragma once

#include <Base/Status.h>

template <typename Char>
EFI_STATUS ParseDecimal(const Char* String, const Char** EndPointer, UINTN* Data);
template <typename Char>
EFI_STATUS ParseHex(const Char* String, const Char** EndPointer, UINT64* Data);
