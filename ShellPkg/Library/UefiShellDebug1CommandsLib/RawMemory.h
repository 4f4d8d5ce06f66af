// Memory as dmem and mm reach it: any address, 0 included, read and written with one access of
// the width asked for, so that the compiler neither drops nor splits it.
#pragma once

#include <Base/Types.h>

// Copies Size bytes from the physical address to Buffer, a byte at a time.
void Debug1ReadMemory(UINT64 Address, UINTN Size, void* Buffer);
// One access of Size (1, 2, 4 or 8) bytes.
UINT64 Debug1LoadUnit(UINT64 Address, UINTN Size);
void Debug1StoreUnit(UINT64 Address, UINTN Size, UINT64 Value);
