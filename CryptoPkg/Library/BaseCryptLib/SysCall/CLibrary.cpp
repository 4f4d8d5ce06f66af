// The C library that the crypto library was built against, as far as it runs here: allocation,
// strings, character classes, errno, the environment and a one-thread pthread. Memory and a few
// string routines come from the foundation. Names and layouts are glibc's on x86-64.
#include "CLibrary.h"

#include <algorithm>
#include <array>

#include <Base/Address.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>

#include "../CryptGate.h"
#include "CrtWrapper.h"
#include "CryptMemAllocation.h"

using CLibrary::Fail;

void CLibrary::Stop(const char* Reason) {
  for (;;) {
    ASSERT_TEXT(false, Reason);
    SpinForever();
  }
}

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

// The library keeps one object per thread key; it makes a handful.
constexpr UINTN kThreadKeys = 16;
std::array<void*, kThreadKeys> mKeyValues{};
std::array<bool, kThreadKeys> mKeyUsed{};

// The processor features of the library, "capability mask:extended mask". None: the MM entry
// saves only the SSE state, and the plain code paths are enough for verifying.
constexpr char kIa32CapVariable[] = "OPENSSL_ia32cap";
constexpr char kIa32CapValue[] = "0:0";

constexpr UINTN kFdSetBits = 1024;
constexpr UINTN kFdMaskBits = 64;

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
int strcasecmp(const char* First, const char* Second) {
  return CryptStrNCaseCmp(First, Second, SIZE_MAX);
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

char* strcat(char* To, const char* From) {
  strcpy(To + strlen(To), From);
  return To;
}

char* strdup(const char* Text) {
  const UINTN Size = strlen(Text) + 1;
  auto* const Copy = static_cast<char*>(malloc(Size));
  if (Copy != nullptr) CopyMem(Copy, Text, Size);
  return Copy;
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

char* strstr(const char* Text, const char* Pattern) {
  const UINTN PatternLength = strlen(Pattern);
  for (; *Text != 0 || PatternLength == 0; ++Text) {
    if (strncmp(Text, Pattern, PatternLength) == 0) return const_cast<char*>(Text);
  }
  return nullptr;
}

char* strtok(char* Text, const char* Delimiters) {
  static char* Next = nullptr;
  if (Text == nullptr) Text = Next;
  if (Text == nullptr) return nullptr;
  Text += strspn(Text, Delimiters);
  if (*Text == 0) return Next = nullptr;
  char* const End = Text + strcspn(Text, Delimiters);
  Next = *End != 0 ? End + 1 : nullptr;
  *End = 0;
  return Text;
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

// The same routines with the bounds the compiler knew; a call that passes them is a bug.
void* __memcpy_chk(void* To, const void* From, UINTN Size, UINTN ToSize) {
  ASSERT_TEXT(Size <= ToSize, "__memcpy_chk: buffer overflow");
  return CopyMem(To, From, std::min(Size, ToSize));
}
void* __memset_chk(void* To, int Value, UINTN Size, UINTN ToSize) {
  ASSERT_TEXT(Size <= ToSize, "__memset_chk: buffer overflow");
  return SetMem(To, std::min(Size, ToSize), static_cast<UINT8>(Value));
}
long __fdelt_chk(long Descriptor) {
  ASSERT_TEXT(Descriptor >= 0 && static_cast<UINTN>(Descriptor) < kFdSetBits,
              "__fdelt_chk: descriptor out of range");
  return Descriptor / static_cast<long>(kFdMaskBits);
}

[[noreturn]] void __stack_chk_fail() {
  CLibrary::Stop("stack guard overwritten in the crypto library");
}

// Character classes, errno, the environment.

const UINT16** __ctype_b_loc() { return &mClassEntry; }
const INT32** __ctype_tolower_loc() { return &mLowerEntry; }

int* __errno_location() { return &mErrno; }

char* getenv(const char* Name) {
  return strcmp(Name, kIa32CapVariable) == 0 ? const_cast<char*>(kIa32CapValue) : nullptr;
}
char* secure_getenv(const char* Name) { return getenv(Name); }

int __xpg_strerror_r(int, char* Buffer, UINTN Size) {
  constexpr char kText[] = "error";
  if (Size == 0) return CLibrary::kInvalidArgument;
  CopyMem(Buffer, kText, std::min(Size, sizeof kText));
  Buffer[Size - 1] = 0;
  return 0;
}

// One thread.

int pthread_once(int* Control, void (*Routine)()) {
  if (*Control == 0) {
    *Control = 1;
    Routine();
  }
  return 0;
}

int pthread_key_create(unsigned* Key, void (*)(void*)) {
  const auto Free = std::find(mKeyUsed.begin(), mKeyUsed.end(), false);
  if (Free == mKeyUsed.end()) return CLibrary::kTryAgain;
  *Key = static_cast<unsigned>(Free - mKeyUsed.begin());
  *Free = true;
  mKeyValues[*Key] = nullptr;
  return 0;
}

int pthread_key_delete(unsigned Key) {
  if (Key >= kThreadKeys || !mKeyUsed[Key]) return CLibrary::kInvalidArgument;
  mKeyUsed[Key] = false;
  return 0;
}

void* pthread_getspecific(unsigned Key) {
  return Key < kThreadKeys && mKeyUsed[Key] ? mKeyValues[Key] : nullptr;
}

int pthread_setspecific(unsigned Key, const void* Value) {
  if (Key >= kThreadKeys || !mKeyUsed[Key]) return CLibrary::kInvalidArgument;
  mKeyValues[Key] = const_cast<void*>(Value);
  return 0;
}

unsigned long pthread_self() { return 1; }

// With one thread and no interrupts inside the gate, a lock is always free.
int pthread_rwlock_init(void*, const void*) { return 0; }
int pthread_rwlock_destroy(void*) { return 0; }
int pthread_rwlock_rdlock(void*) { return 0; }
int pthread_rwlock_wrlock(void*) { return 0; }
int pthread_rwlock_unlock(void*) { return 0; }

}  // extern "C"
