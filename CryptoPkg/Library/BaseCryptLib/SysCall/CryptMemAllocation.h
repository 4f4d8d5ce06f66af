// The allocator behind the crypto library's malloc, realloc and free: pool of the image's phase,
// with a header in front of each block that records its size.
#pragma once

#include <Base/Types.h>

// A block of Size bytes (0 gives a valid block), 16-byte aligned; nullptr when the pool is
// exhausted.
void* CryptMemAllocate(UINTN Size);

// A block of NewSize bytes that holds the first min(old, new) bytes of Block (which may be
// nullptr); Block is freed. nullptr when the pool is exhausted, and Block stays as it was.
void* CryptMemReallocate(void* Block, UINTN NewSize);

// Returns Block (nullptr is ignored) to the pool. A block that did not come from CryptMemAllocate
// is an assertion.
void CryptMemFree(void* Block);

// The blocks handed out and not yet freed, and their bytes.
struct CRYPT_MEM_USAGE {
  UINTN Blocks;
  UINTN Bytes;
};
CRYPT_MEM_USAGE CryptMemUsage();
