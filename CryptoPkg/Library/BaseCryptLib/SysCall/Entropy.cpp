// Entropy, nonces and time for the crypto library's random generator. Its seed source asks
// getentropy; its nonces mix in the process id, the thread id and the clocks. Here the seed comes
// from the timer-noise conditioner and the clocks and the process id from the time-stamp counter
// and the ACPI power-management timer: no real-time clock is read, and none is needed, since
// certificate validity is not checked.
#include <algorithm>

#include <Library/BaseCryptLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/TimerLib.h>

#include "CLibrary.h"
#include "CrtWrapper.h"

using CLibrary::Fail;

namespace {

// glibc's limit for one request.
constexpr UINTN kMaxEntropyRequest = 256;
constexpr UINTN kSeedSize = 16;
constexpr INT64 kNanosecondsPerSecond = 1'000'000'000;
constexpr INT64 kMicrosecondsPerSecond = 1'000'000;

struct timespec_abi {
  INT64 Seconds;
  INT64 Nanoseconds;
};
struct tm_abi {
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
  long tm_gmtoff;
  const char* tm_zone;
};

// Eight bytes of timer noise, read as a count: different on every call, rising over a run only
// in as far as the counter does.
INT64 NoiseCount() {
  UINT64 Noise = 0;
  TscNoiseBytesGet(sizeof Noise, reinterpret_cast<UINT8*>(&Noise));
  return static_cast<INT64>(Noise >> 1);
}

}  // namespace

extern "C" {

// Fills Length bytes with conditioned seeds, 16 bytes a seed. The library refers to it weakly, so
// it is linked only because the clocks beside it are: it must stay in this file.
int getentropy(void* Buffer, UINTN Length) {
  if (Length > kMaxEntropyRequest) return Fail(-1, CLibrary::kIoError);  // As glibc answers.
  auto* Cursor = static_cast<UINT8*>(Buffer);
  for (UINTN Left = Length; Left != 0;) {
    UINT8 Seed[kSeedSize];
    if (!TscNoiseSeed128Get(Seed)) return Fail(-1, CLibrary::kIoError);
    const UINTN Count = std::min(Left, kSeedSize);
    CopyMem(Cursor, Seed, Count);
    ZeroMem(Seed, sizeof Seed);
    Cursor += Count;
    Left -= Count;
  }
  return 0;
}

int getpid() { return static_cast<int>(ReadAcpiPmTimer() & 0x7FFFFFFF); }

int clock_gettime(int, timespec_abi* Time) {
  const INT64 Count = NoiseCount();
  *Time = {Count / kNanosecondsPerSecond, Count % kNanosecondsPerSecond};
  return 0;
}

int gettimeofday(timespec_abi* Time, void*) {
  if (Time != nullptr) {
    const INT64 Count = NoiseCount();
    *Time = {Count / kMicrosecondsPerSecond, Count % kMicrosecondsPerSecond};
  }
  return 0;
}

// An image with a real-time clock may give the library its own (the key enrolment driver does).
[[gnu::weak]] long time(long* Result) {
  const long Seconds = static_cast<long>(ReadTsc() / kNanosecondsPerSecond);
  if (Result != nullptr) *Result = Seconds;
  return Seconds;
}

// Built without threads, the library asks for gmtime, whose one result C shares among all callers.
tm_abi* gmtime(const long* Seconds) {
  static tm_abi Result;
  const CRYPT_CALENDAR_TIME Time = CryptUtcTime(*Seconds);
  Result = {Time.Second,  Time.Minute,  Time.Hour, Time.Day, Time.Month, Time.YearSince1900,
            Time.WeekDay, Time.YearDay, 0,         0,        "GMT"};
  return &Result;
}

}  // extern "C"
