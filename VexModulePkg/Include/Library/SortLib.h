// Sorting arrays in place, and two comparators for arrays of pointers.
#pragma once

#include <Base/Types.h>

// Negative, zero or positive, as the element at Buffer1 sorts before, with or after that at
// Buffer2.
using SORT_COMPARE = INTN (*)(const void* Buffer1, const void* Buffer2);

// A quick sort; equal elements keep no particular order. Failing to allocate one element of
// scratch is an assertion.
void QuickSortBuffer(void* BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE Compare);

// The worker, with scratch of one element.
void QuickSortRange(void* Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE Compare,
                    void* Scratch);

// For arrays of EFI_DEVICE_PATH_PROTOCOL pointers: by their text, without regard to case. A null
// path, or one without text, sorts first.
INTN CompareDevicePathsAsText(const void* Buffer1, const void* Buffer2);

// For arrays of CHAR16 pointers: without regard to case, by the Unicode collation protocol.
INTN CompareStringsNoCase(const void* Buffer1, const void* Buffer2);
