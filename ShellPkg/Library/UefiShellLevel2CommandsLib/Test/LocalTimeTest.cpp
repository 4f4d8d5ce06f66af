// Listed file times moved into the clock's zone.
#include <gtest/gtest.h>

#include "../LocalTime.h"

namespace {

TEST(LsLocalTimeTest, ZonesCarryAcrossDaysMonthsAndYears) {
  struct Case {
    EFI_TIME From;
    UINT16 Year;
    UINT8 Month;
    UINT8 Day;
    UINT8 Hour;
  };
  const auto At = [](UINT16 Year, UINT8 Month, UINT8 Day) {
    EFI_TIME Time{};
    Time.Year = Year;
    Time.Month = Month;
    Time.Day = Day;
    Time.TimeZone = 0;
    return Time;
  };
  const Case kCases[] = {
      {At(2023, 3, 1), 2023, 2, 28, 23},
      {At(2023, 1, 1), 2022, 12, 31, 23},
      {At(2000, 3, 1), 2000, 2, 29, 23},
  };
  for (const Case& Each : kCases) {
    EFI_TIME Time = Each.From;
    LsConvertToLocalZone(Time, 60);
    EXPECT_EQ(Time.Year, Each.Year);
    EXPECT_EQ(Time.Month, Each.Month);
    EXPECT_EQ(Time.Day, Each.Day);
    EXPECT_EQ(Time.Hour, Each.Hour);
    EXPECT_EQ(Time.TimeZone, 0);
  }
  // Out of range, nothing moves.
  EFI_TIME Odd = At(2023, 3, 1);
  Odd.TimeZone = 2000;
  LsConvertToLocalZone(Odd, 60);
  EXPECT_EQ(Odd.Day, 1);
}

}  // namespace
