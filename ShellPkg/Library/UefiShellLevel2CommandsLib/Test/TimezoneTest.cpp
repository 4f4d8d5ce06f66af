// Zones typed as hours and minutes ahead of UTC, read into the clock's count.
#include <gtest/gtest.h>

#include "../Level2Strings.h"
#include "../Timezone.h"

namespace {

TEST(TimezoneTest, ChecksDigitsAndSeparators) {
  struct Case {
    const CHAR16* Text;
    CHAR16 Separator;
    UINTN Min;
    UINTN Max;
    bool Minus;
    bool Passes;
  };
  for (const Case& Row : {
           Case{u"12/31/99", u'/', 2, 2, false, true},
           Case{u"1/2", u'/', 2, 2, false, false},
           Case{u"/1/2", u'/', 2, 2, false, false},
           Case{u"1/2/3/4", u'/', 2, 2, false, false},
           Case{u"13", u':', 1, 2, false, false},
           Case{u"13:45:10", u':', 1, 2, false, true},
           Case{u"-5:30", u':', 1, 1, true, true},
           Case{u"-5:30", u':', 1, 1, false, false},
           Case{u"--5:30", u':', 1, 1, true, false},
           Case{u"5:3a", u':', 1, 1, true, false},
           Case{u"", u':', 0, 1, true, false},
       }) {
    EXPECT_EQ(TimeDateCheckDigits(Row.Text, Row.Separator, Row.Min, Row.Max, Row.Minus), Row.Passes)
        << testing::PrintToString(std::u16string{Row.Text});
  }
}

TEST(TimezoneTest, TakesOnlyTheZonesOfTheTable) {
  struct Case {
    const CHAR16* Text;
    std::optional<INT16> Zone;
  };
  for (const Case& Row : {
           Case{u"5:30", -330},
           Case{u"-3:30", 210},
           Case{u"5:45", -345},
           Case{u"-12:00", 720},
           Case{u"14:00", -840},
           Case{u"0:00", 0},
           Case{u"-0:00", 0},
           Case{u"5:", -300},
           Case{u"5:31", std::nullopt},
           // The whole minute field counts: 286 is no 30, whatever its low byte says.
           Case{u"5:286", std::nullopt},
           Case{u"1:300", std::nullopt},
           Case{u"15:00", std::nullopt},
           Case{u"65541:00", std::nullopt},
           Case{u"5", std::nullopt},
           Case{u"5:30:00", std::nullopt},
           Case{u"+5:30", std::nullopt},
       }) {
    EXPECT_EQ(TimezoneFromText(Row.Text), Row.Zone)
        << testing::PrintToString(std::u16string{Row.Text});
  }
}

TEST(TimezoneTest, NamesEveryZoneOfTheTableAndNoOther) {
  EXPECT_EQ(TimezoneName(-330), Level2Str::ZonePlus0530);
  EXPECT_EQ(TimezoneName(720), Level2Str::ZoneMinus1200);
  EXPECT_EQ(TimezoneName(EFI_UNSPECIFIED_TIMEZONE), Level2Str::ZoneLocal);
  EXPECT_EQ(TimezoneName(-331), 0);
}

}  // namespace
