// The copy of memmove for a destination above an overlapping source, which has to run from the
// end. Eight bytes at a time: byte by byte, it was the slowest copy of the boot under emulation,
// where the DXE core's memory map shifts its descriptors with it.
#pragma once

#include <Base/Types.h>

inline void CopyBackward(UINT8* To, const UINT8* From, UINTN Size) {
  // Each word is read whole before it is written, so an overlap within it does no harm.
  while (Size >= sizeof(UINT64)) {
    Size -= sizeof(UINT64);
    UINT64 Word;
    __builtin_memcpy(&Word, From + Size, sizeof Word);
    __builtin_memcpy(To + Size, &Word, sizeof Word);
  }
  while (Size > 0) {
    --Size;
    To[Size] = From[Size];
  }
}
