// What the firmware's C library for the crypto library shares among its files: the ABI of the
// host system that the library was built for (x86-64 Linux with glibc), as far as it reaches in.
#pragma once

#include <Base/Types.h>

namespace CLibrary {

// errno values the shims set.
inline constexpr int kIoError = 5;          // EIO
inline constexpr int kNoMemory = 12;        // ENOMEM
inline constexpr int kOutOfRange = 34;      // ERANGE
inline constexpr int kNotImplemented = 38;  // ENOSYS

// Sets errno and gives the failure value of the routine.
template <typename Result>
Result Fail(Result Failure, int Error = kNotImplemented);

}  // namespace CLibrary

extern "C" {
int* __errno_location();
// From the foundation's compiler support.
UINTN strlen(const char* Text);
}

template <typename Result>
Result CLibrary::Fail(Result Failure, int Error) {
  *__errno_location() = Error;
  return Failure;
}
