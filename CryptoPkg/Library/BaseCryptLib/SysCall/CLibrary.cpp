// The C library that the crypto library was built against, as far as it calls it: allocation,
// strings, numbers, character classes, errno and the environment. Memory and a few string routines
// come from the foundation. Names and layouts are glibc's on x86-64.
#include "CLibrary.h"

#include <algorithm>
#include <array>

#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>

#include "../CryptGate.h"
#include "CrtWrapper.h"
#include "CryptMemAllocation.h"

using CLibrary::Fail;

namespace {

int mErrno = 0;

// Inside the gate interrupts must stay off; a DXE pool call may have turned them on again.
void KeepInterruptsOff() {
  if (CryptGateIsActive()) DisableInterrupts();
}

// glibc's character classes on a little-endian machine, one 16-bit mask a character.
enum CharacterClass : UINT16 {
  kUpper = 0x0100,
  kLower = 0x0200,
  kAlpha = 0x0400,
  kDigit = 0x0800,
  kHexDigit = 0x1000,
  kSpace = 0x2000,
  kPrint = 0x4000,
  kGraph = 0x8000,
  kBlank = 0x0001,
  kControl = 0x0002,
  kPunctuation = 0x0004,
  kAlphaNumeric = 0x0008,
};

// The tables are indexed from -128 (signed char) to 255, and the C library hands out a pointer to
// the entry of 0. Only ASCII has classes, as in the "C" locale.
constexpr UINTN kTableOffset = 128;
constexpr UINTN kTableSize = 384;

constexpr UINT16 ClassOf(int Character) {
  if (Character < 0 || Character > 0x7F) return 0;
  UINT16 Mask = 0;
  const bool Upper = Character >= 'A' && Character <= 'Z';
  const bool Lower = Character >= 'a' && Character <= 'z';
  const bool Digit = Character >= '0' && Character <= '9';
  if (Upper) Mask |= kUpper | kAlpha | kAlphaNumeric;
  if (Lower) Mask |= kLower | kAlpha | kAlphaNumeric;
  if (Digit) Mask |= kDigit | kAlphaNumeric | kHexDigit;
  if ((Character >= 'a' && Character <= 'f') || (Character >= 'A' && Character <= 'F')) {
    Mask |= kHexDigit;
  }
  if (Character == ' ' || (Character >= '\t' && Character <= '\r')) Mask |= kSpace;
  if (Character == ' ' || Character == '\t') Mask |= kBlank;
  if (Character < 0x20 || Character == 0x7F) Mask |= kControl;
  if (Character >= 0x20 && Character < 0x7F) Mask |= kPrint;
  if (Character > 0x20 && Character < 0x7F) Mask |= kGraph;
  if (Character > 0x20 && Character < 0x7F && !Upper && !Lower && !Digit) Mask |= kPunctuation;
  return Mask;
}

constexpr auto kClassTable = [] {
  std::array<UINT16, kTableSize> Table{};
  for (UINTN Index = 0; Index < kTableSize; ++Index) {
    Table[Index] = ClassOf(static_cast<int>(Index) - static_cast<int>(kTableOffset));
  }
  return Table;
}();

constexpr auto kLowerTable = [] {
  std::array<INT32, kTableSize> Table{};
  for (UINTN Index = 0; Index < kTableSize; ++Index) {
    const int Character = static_cast<int>(Index) - static_cast<int>(kTableOffset);
    Table[Index] = Character >= 'A' && Character <= 'Z' ? Character + 0x20 : Character;
  }
  return Table;
}();

const UINT16* mClassEntry = kClassTable.data() + kTableOffset;
const INT32* mLowerEntry = kLowerTable.data() + kTableOffset;

}  // namespace

extern "C" {

// Allocation.

void* malloc(UINTN Size) {
  void* const Block = CryptMemAllocate(Size);
  KeepInterruptsOff();
  return Block != nullptr ? Block : Fail<void*>(nullptr, CLibrary::kNoMemory);
}

void* calloc(UINTN Count, UINTN Size) {
  if (Size != 0 && Count > SIZE_MAX / Size) return Fail<void*>(nullptr, CLibrary::kNoMemory);
  void* const Block = malloc(Count * Size);
  if (Block != nullptr) ZeroMem(Block, Count * Size);
  return Block;
}

void* realloc(void* Block, UINTN Size) {
  void* const NewBlock = CryptMemReallocate(Block, Size);
  KeepInterruptsOff();
  return NewBlock != nullptr ? NewBlock : Fail<void*>(nullptr, CLibrary::kNoMemory);
}

void free(void* Block) {
  CryptMemFree(Block);
  KeepInterruptsOff();
}

// Sorting, strings, numbers.

void qsort(void* Base, UINTN Count, UINTN Size, CRYPT_SORT_COMPARE Compare) {
  CryptQsort(Base, Count, Size, Compare);
}

int strncasecmp(const char* First, const char* Second, UINTN Count) {
  return CryptStrNCaseCmp(First, Second, Count);
}

int strncmp(const char* First, const char* Second, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    const int Difference = static_cast<UINT8>(First[Index]) - static_cast<UINT8>(Second[Index]);
    if (Difference != 0 || First[Index] == 0) return Difference;
  }
  return 0;
}
int strcmp(const char* First, const char* Second) { return strncmp(First, Second, SIZE_MAX); }

char* strchr(const char* Text, int Character) {
  for (;; ++Text) {
    if (*Text == static_cast<char>(Character)) return const_cast<char*>(Text);
    if (*Text == 0) return nullptr;
  }
}

char* strrchr(const char* Text, int Character) {
  const char* Found = nullptr;
  for (;; ++Text) {
    if (*Text == static_cast<char>(Character)) Found = Text;
    if (*Text == 0) return const_cast<char*>(Found);
  }
}

char* strcpy(char* To, const char* From) {
  CopyMem(To, From, strlen(From) + 1);
  return To;
}

// Copies at most Count characters and pads the rest of the Count with NULs, as C asks.
char* strncpy(char* To, const char* From, UINTN Count) {
  UINTN Index = 0;
  for (; Index < Count && From[Index] != 0; ++Index) To[Index] = From[Index];
  for (; Index < Count; ++Index) To[Index] = 0;
  return To;
}

UINTN strspn(const char* Text, const char* Accept) {
  UINTN Length = 0;
  while (Text[Length] != 0 && strchr(Accept, Text[Length]) != nullptr) ++Length;
  return Length;
}

UINTN strcspn(const char* Text, const char* Reject) {
  UINTN Length = 0;
  while (Text[Length] != 0 && strchr(Reject, Text[Length]) == nullptr) ++Length;
  return Length;
}

unsigned long strtoul(const char* Text, char** End, int Base) {
  bool OutOfRange = false;
  const UINT64 Value = CryptStrToUnsigned(Text, End, Base, &OutOfRange);
  if (OutOfRange) Fail(0, CLibrary::kOutOfRange);
  return Value;
}

long strtol(const char* Text, char** End, int Base) {
  bool OutOfRange = false;
  const INT64 Value = CryptStrToSigned(Text, End, Base, &OutOfRange);
  if (OutOfRange) Fail(0, CLibrary::kOutOfRange);
  return Value;
}

// A value out of range saturates, where C leaves it undefined.
int atoi(const char* Text) {
  bool OutOfRange = false;
  const INT64 Value = CryptStrToSigned(Text, nullptr, 10, &OutOfRange);
  return static_cast<int>(std::clamp<INT64>(Value, INT32_MIN, INT32_MAX));
}

// Character classes, errno, the environment.

const UINT16** __ctype_b_loc() { return &mClassEntry; }
const INT32** __ctype_tolower_loc() { return &mLowerEntry; }

int* __errno_location() { return &mErrno; }

// There is no environment: the library's settings keep their defaults.
char* secure_getenv(const char*) { return nullptr; }

}  // extern "C"
