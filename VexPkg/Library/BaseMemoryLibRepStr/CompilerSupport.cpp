// The routines that the compiler and the header-only standard library call on their own.
#include <Base/Address.h>
#include <Library/DebugLib.h>

#include "Backward.h"

// Without this the compiler would recognise each loop and call the routine from itself.
#define NO_BUILTIN [[clang::no_builtin]]

extern "C" {

NO_BUILTIN void* memcpy(void* To, const void* From, UINTN Size) {
  void* Cursor = To;
  UINTN Words = Size / 8;
  asm volatile("rep movsq; mov %3, %%rcx; rep movsb"
               : "+&D"(Cursor), "+&S"(From), "+&c"(Words)
               : "r"(Size % 8)
               : "memory");
  return To;
}

NO_BUILTIN void* memmove(void* To, const void* From, UINTN Size) {
  if (ToAddress(To) - ToAddress(From) >= Size) return memcpy(To, From, Size);
  // The direction flag stays clear, so an interrupt handler finds what it expects.
  CopyBackward(static_cast<UINT8*>(To), static_cast<const UINT8*>(From), Size);
  return To;
}

NO_BUILTIN void* memset(void* To, int Value, UINTN Size) {
  void* Cursor = To;
  UINTN Words = Size / 8;
  const UINT64 Pattern = static_cast<UINT8>(Value) * UINT64{0x0101010101010101};
  asm volatile("rep stosq; mov %3, %%rcx; rep stosb"
               : "+&D"(Cursor), "+&c"(Words)
               : "a"(Pattern), "r"(Size % 8)
               : "memory");
  return To;
}

NO_BUILTIN int memcmp(const void* First, const void* Second, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) {
    const int Difference = *AtOffset(First, Index) - *AtOffset(Second, Index);
    if (Difference != 0) return Difference;
  }
  return 0;
}

NO_BUILTIN int bcmp(const void* First, const void* Second, UINTN Size) {
  return memcmp(First, Second, Size);
}

NO_BUILTIN void* memchr(const void* Buffer, int Value, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) {
    if (*AtOffset(Buffer, Index) == static_cast<UINT8>(Value))
      return ToPointer(ToAddress(Buffer) + Index);
  }
  return nullptr;
}

NO_BUILTIN UINTN strlen(const char* String) {
  UINTN Length = 0;
  while (String[Length] != 0) ++Length;
  return Length;
}

[[noreturn]] void abort() {
  for (;;) ASSERT_UNREACHABLE();
}

void __cxa_pure_virtual() { abort(); }

}  // extern "C"

namespace std {
void __throw_out_of_range_fmt(const char*, ...) { abort(); }
}  // namespace std
