// The C-library routines behind the crypto library: allocation, sorting, comparing, numbers, the
// calendar and timer noise.
#include <algorithm>
#include <numeric>
#include <random>

#include <Base/Address.h>
#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/BaseCryptLib.h>
#include <Library/TimerLib.h>

#include "../SysCall/CrtWrapper.h"
#include "../SysCall/CryptMemAllocation.h"

namespace {

TEST(RuntimeTest, BlocksAreAlignedAndCountedAndZeroBytesIsABlock) {
  // Usage is measured against this starting point, so blocks that were live before do not matter
  // here.
  const CRYPT_MEM_USAGE Start = CryptMemUsage();
  void* const Empty = CryptMemAllocate(0);
  void* const Some = CryptMemAllocate(33);
  ASSERT_NE(Empty, nullptr);
  ASSERT_NE(Some, nullptr);
  EXPECT_TRUE(IsAligned(ToAddress(Empty), 16));
  EXPECT_TRUE(IsAligned(ToAddress(Some), 16));
  EXPECT_EQ(CryptMemUsage().Blocks, Start.Blocks + 2);
  // Only the bytes asked for are counted, 0 + 33, without header or padding; the empty block still
  // adds one to Blocks.
  EXPECT_EQ(CryptMemUsage().Bytes, Start.Bytes + 33);
  CryptMemFree(Empty);
  CryptMemFree(Some);
  // Freeing null must change neither figure, or the comparisons below would be off by a block.
  CryptMemFree(nullptr);
  EXPECT_EQ(CryptMemUsage().Blocks, Start.Blocks);
  EXPECT_EQ(CryptMemUsage().Bytes, Start.Bytes);
}

TEST(RuntimeTest, ReallocKeepsWhatFitsAndLeavesTheOldBlockWhenThePoolIsOut) {
  auto* const Block = static_cast<UINT8*>(CryptMemAllocate(100));
  std::iota(Block, Block + 100, UINT8{0});
  auto* const Shrunk = static_cast<UINT8*>(CryptMemReallocate(Block, 40));
  ASSERT_NE(Shrunk, nullptr);
  for (UINT8 Index = 0; Index < 40; ++Index) ASSERT_EQ(Shrunk[Index], Index);
  // An absolute figure, unlike the differences in the test before: no other block may be live when
  // this test runs.
  EXPECT_EQ(CryptMemUsage().Bytes, 40U);

  FailAllocationsAfter(0);
  // Growing from 40 to 400 bytes needs memory that is refused. As with realloc, null then means
  // that the old block is untouched and still the caller's, who has to free it.
  EXPECT_EQ(CryptMemReallocate(Shrunk, 400), nullptr);
  AllowAllocations();
  EXPECT_EQ(Shrunk[39], 39);
  EXPECT_EQ(CryptMemUsage().Bytes, 40U);
  CryptMemFree(Shrunk);
}

TEST(RuntimeTest, AForeignBlockIsAnAssertion) {
  // The pointer passed lies 16 bytes into the array, so the bytes right in front of it, where a
  // block's header would be, are zeros that belong to the test and carry no signature.
  alignas(16) UINT8 NotOurs[64] = {};
  EXPECT_ASSERTION(CryptMemFree(NotOurs + 16), "PoolHdr->Signature ==");
  EXPECT_ASSERTION(CryptMemReallocate(NotOurs + 16, 8), "OldPoolHdr->Signature ==");
}

int CompareInts(const void* First, const void* Second) {
  const int Left = *static_cast<const int*>(First);
  const int Right = *static_cast<const int*>(Second);
  // Gives -1, 0 or 1: for 3 and 7 it is 0 - 1. Subtracting the values instead could overflow for
  // numbers far apart.
  return (Left > Right) - (Left < Right);
}

// Both counters are global because the sort hands its callback nothing but two elements. Neither
// is ever reset, so the test that expects zero compares has to run before the one that sorts with
// CountAndMeasure.
UINTN mCompares = 0;
UINT64 mLowestFrame = UINT64_MAX;

int CountAndMeasure(const void* First, const void* Second) {
  ++mCompares;
  // The stack grows downwards, so the lowest frame address seen belongs to the deepest nesting of
  // the sort.
  mLowestFrame = std::min<UINT64>(mLowestFrame, ToAddress(__builtin_frame_address(0)));
  return CompareInts(First, Second);
}

TEST(RuntimeTest, SortsAscendingAndComparesNothingForFewerThanTwo) {
  int One = 5;
  CryptQsort(&One, 0, sizeof One, CountAndMeasure);
  CryptQsort(&One, 1, sizeof One, CountAndMeasure);
  EXPECT_EQ(mCompares, 0U);

  // The fixed seed gives the same values on every run. A thousand numbers below 100 are bound to
  // repeat, so equal elements are sorted too.
  std::mt19937 Random{7};
  std::vector<int> Values(1'000);
  for (int& Value : Values) Value = static_cast<int>(Random() % 100);
  std::vector<int> Expected = Values;
  std::sort(Expected.begin(), Expected.end());
  CryptQsort(Values.data(), Values.size(), sizeof(int), CompareInts);
  EXPECT_EQ(Values, Expected);
}

// Equal elements all go left of the pivot; a sort that always recursed into the left part would
// nest once per element here.
TEST(RuntimeTest, EqualElementsDoNotDeepenTheRecursion) {
  std::vector<int> Values(3'000, 42);
  const UINT64 Top = ToAddress(__builtin_frame_address(0));
  CryptQsort(Values.data(), Values.size(), sizeof(int), CountAndMeasure);
  EXPECT_GT(mCompares, 0U);
  // 16,384 bytes for 3,000 elements is about 5 bytes each, less than any stack frame takes.
  // Nesting once per element would therefore pass the limit by far.
  EXPECT_LT(Top - mLowestFrame, 16'384U);
}

TEST(RuntimeTest, SortAssertsOnAMissingArrayOrCompare) {
  int Values[2] = {2, 1};
  // The expected texts show NULL as the preprocessor expands it, since they are matched against
  // the expanded condition.
  EXPECT_ASSERTION(CryptQsort(nullptr, 2, sizeof(int), CompareInts), "base != ((void *) 0)");
  EXPECT_ASSERTION(CryptQsort(Values, 2, sizeof(int), nullptr), "compare != ((void *) 0)");
}

TEST(RuntimeTest, CaseInsensitiveComparisonStopsAtTheCountOrTheEnd) {
  struct Case {
    const char* First;
    const char* Second;
    UINTN Count;
    // Only the sign is compared, because the size of a nonzero result has no meaning.
    int Sign;
  };
  // The end of a string sorts before any letter, so "ab" is less than "abc" although the count of
  // 5 would reach further. '[' and '{' differ by 0x20 just as 'A' and 'a' do, so folding case by
  // that bit alone would wrongly make them equal.
  constexpr Case kCases[] = {
      {"ABC", "abd", 2, 0}, {"ab", "abc", 5, -1}, {"ab", "AB", 5, 0}, {"abd", "ABC", 3, 1},
      {"x", "y", 0, 0},     {"[", "{", 1, -1},  // '[' is no letter and stays as it is.
  };
  for (const Case& Case : kCases) {
    const int Result = CryptStrNCaseCmp(Case.First, Case.Second, Case.Count);
    EXPECT_EQ((Result > 0) - (Result < 0), Case.Sign) << Case.First << " " << Case.Second;
  }
}

TEST(RuntimeTest, NumbersParseAsStrtoulDoes) {
  struct Case {
    const char* Text;
    int Base;
    UINT64 Value;
    // Characters read from the start of the text, leading blanks and sign included: "  42xyz" uses
    // 2 + 2 = 4. Where no digit is found it is 0, and End points back at the start.
    UINTN Used;
    bool OutOfRange;
  };
  // Base 0 takes the base from the prefix, so "017" is octal, 8 + 7 = 15. A minus sign wraps the
  // value round, which is not out of range: "-1" gives UINT64_MAX with the flag clear, while
  // twenty nines give the same value with the flag set.
  constexpr Case kCases[] = {
      {"  42xyz", 10, 42, 4, false},
      {"0x1F", 0, 0x1F, 4, false},
      {"0x", 16, 0, 1, false},  // The x is no digit, so only the 0 is read.
      {"017", 0, 15, 3, false},
      {"-1", 10, UINT64_MAX, 2, false},
      {"zz", 36, 35 * 36 + 35, 2, false},
      {"99999999999999999999", 10, UINT64_MAX, 20, true},
      {"none", 10, 0, 0, false},
  };
  for (const Case& Case : kCases) {
    char* End = nullptr;
    bool OutOfRange = false;
    EXPECT_EQ(CryptStrToUnsigned(Case.Text, &End, Case.Base, &OutOfRange), Case.Value) << Case.Text;
    EXPECT_EQ(static_cast<UINTN>(End - Case.Text), Case.Used) << Case.Text;
    EXPECT_EQ(OutOfRange, Case.OutOfRange) << Case.Text;
  }
  bool OutOfRange = false;
  // The negative range reaches one further than the positive: 2^63 fits with a minus sign, and
  // without it is cut to INT64_MAX and reported.
  EXPECT_EQ(CryptStrToSigned("-9223372036854775808", nullptr, 10, &OutOfRange), INT64_MIN);
  EXPECT_FALSE(OutOfRange);
  EXPECT_EQ(CryptStrToSigned("9223372036854775808", nullptr, 10, &OutOfRange), INT64_MAX);
  EXPECT_TRUE(OutOfRange);
}

TEST(RuntimeTest, TheCalendarCountsLeapDaysAndTimesBefore1970) {
  struct Case {
    INT64 Seconds;
    CRYPT_CALENDAR_TIME Time;  // Second, minute, hour, day, month, year - 1900, week day, day.
  };
  // Months, week days (Sunday is 0) and year days count from 0. 29 February 2000 and 1 March 2100
  // both have year day 31 + 28 = 59, as only 2000 is a leap year. -1 needs division that rounds
  // down: day -1 and second 86,399, which is 23:59:59.
  constexpr Case kCases[] = {
      {0, {0, 0, 0, 1, 0, 70, 4, 0}},
      {951'827'696, {56, 34, 12, 29, 1, 100, 2, 59}},  // 2000-02-29 12:34:56, a Tuesday
      {4'107'542'400, {0, 0, 0, 1, 2, 200, 1, 59}},    // 2100-03-01: 2100 has no 29 February
      {-1, {59, 59, 23, 31, 11, 69, 3, 364}},
  };
  for (const Case& Case : kCases) {
    const CRYPT_CALENDAR_TIME Time = CryptUtcTime(Case.Seconds);
    EXPECT_EQ(
        std::tie(Time.Second, Time.Minute, Time.Hour, Time.Day, Time.Month, Time.YearSince1900,
                 Time.WeekDay, Time.YearDay),
        std::tie(Case.Time.Second, Case.Time.Minute, Case.Time.Hour, Case.Time.Day, Case.Time.Month,
                 Case.Time.YearSince1900, Case.Time.WeekDay, Case.Time.YearDay))
        << Case.Seconds;
  }
}

// A timer that advances on every read, at port 0 where it is without a chipset.
void InstallSteppingTimer() {
  Machine().Ports.push_back({0,
                             4,
                             [Now = UINT32{0}](UINT64, UINTN) mutable -> UINT64 {
                               // Now lives in the closure, so successive reads give 7, 14, 21 and
                               // so on, wrapping at the timer's mask.
                               return Now = (Now + 7) & kPmTimerMask;
                             },
                             {}});
}

TEST(RuntimeTest, NoiseFillsExactlyTheBytesAskedFor) {
  InstallSteppingTimer();
  Machine().Tsc = 0x1234'5678'9ABC'DEF0;
  std::array<UINT8, 8> Buffer;
  // The filling shows which bytes the call wrote.
  Buffer.fill(0xEE);
  ASSERT_TRUE(TscNoiseBytesGet(5, Buffer.data()));
  // Each sample is the counter's low byte as a 32-bit value.
  using testing::_;
  // Five bytes are one whole sample, its low byte and three zeros, and the first byte of a second.
  // The last three keep the filling, so the cut sample did not run over.
  EXPECT_THAT(Buffer, testing::ElementsAre(_, 0, 0, 0, _, 0xEE, 0xEE, 0xEE));
  EXPECT_NE(Buffer[0], 0xEE);

  UINT8 First[16];
  UINT8 Second[16];
  ASSERT_TRUE(TscNoiseSeed128Get(First));
  // The counter is moved by a single step, and the two seeds must already differ.
  ++Machine().Tsc;
  ASSERT_TRUE(TscNoiseSeed128Get(Second));
  EXPECT_NE(std::vector<UINT8>(First, First + 16), std::vector<UINT8>(Second, Second + 16));
}

}  // namespace
