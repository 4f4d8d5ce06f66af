// Reading a string from a service that is first asked for its size.
#pragma once

#include <Support/PoolPtr.h>
#include <Support/PoolString.h>

// Calls Read(Buffer, &Size) with a size of 0, which must answer EFI_BUFFER_TOO_SMALL, and again
// with a buffer of the size that it asked for. Null on any failure.
template <typename Char>
BasicPoolString<Char> ReadSizedText(auto Read) {
  Char Nothing = 0;
  UINTN Size = 0;
  if (Read(&Nothing, &Size) != EFI_BUFFER_TOO_SMALL) return {};
  auto Buffer = PoolPtr<Char>::Zeroed(Size + sizeof(Char));
  if (!Buffer || EFI_ERROR(Read(Buffer.Get(), &Size))) return {};
  return BasicPoolString<Char>::Adopt(Buffer.Release());
}
