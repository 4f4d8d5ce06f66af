// The routines of the crypto library's C library that have no meaning here: the file system, the
// kernel's random source, and formatted input. The library's file store, its directory reader and
// its seed source refer to them; each fails as its C contract describes a failure (errno ENOSYS),
// so the library takes its error path.
#include "CLibrary.h"

using CLibrary::Fail;

namespace {

constexpr int kEndOfFile = -1;

}  // namespace

extern "C" {

int stat(const char*, void*) { return Fail(-1); }
void* opendir(const char*) { return Fail<void*>(nullptr); }
void* readdir(void*) { return Fail<void*>(nullptr); }
int closedir(void*) { return Fail(-1); }

// The seed source asks getentropy first (Entropy.cpp), and the kernel only when that fails.
long syscall(long, ...) { return Fail(-1L); }

// No conversion is made: the input fails before the first one.
int __isoc99_sscanf(const char*, const char*, ...) { return Fail(kEndOfFile); }

}  // extern "C"
