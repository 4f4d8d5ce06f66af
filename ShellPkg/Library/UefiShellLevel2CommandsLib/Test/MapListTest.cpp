// Map lists: what a name or pattern finds in them, which devices a listing keeps, and the names
// that it shows.
#include <Host/Shell/ShellTest.h>

#include "../MapList.h"

namespace {

using MapListTest = ShellTest;

std::u16string Found(std::u16string_view List, const CHAR16* Pattern, bool Meta, bool Strip) {
  PoolString Match;
  if (!MapSearchList(List, Pattern, &Match, Meta, Strip)) return u"(none)";
  return std::u16string{Match.View()};
}

TEST_F(MapListTest, SearchesElementsWholeOrWithoutTheirNumber) {
  struct Case {
    const CHAR16* List;
    const CHAR16* Pattern;
    bool Meta;
    bool Strip;
    const CHAR16* Expected;
  };
  for (const Case& Row : {
           Case{u"FS0:;HD0b:;BLK1:", u"hd*", true, false, u"HD0b:"},
           // Exact comparison keeps case; a pattern ignores it.
           Case{u"FS0:;HD0b:", u"fs0:", false, false, u"(none)"},
           Case{u"FS0:;HD0b:", u"fs0:", true, false, u"FS0:"},
           // Stripping takes the trailing digits and colons, and only those.
           Case{u"FS0:;BLK12:", u"BLK", false, true, u"BLK12:"},
           Case{u"FS0:;HD0b:", u"HD0b", false, true, u"HD0b:"},
           Case{u"FS0:;HD0b:", u"HD", false, true, u"(none)"},
           // The last element counts too, and a partial name is no match.
           Case{u"FS0:;mine:", u"mine:", true, false, u"mine:"},
           Case{u"FS10:", u"FS1:", true, false, u"(none)"},
       }) {
    EXPECT_EQ(Found(Row.List, Row.Pattern, Row.Meta, Row.Strip), Row.Expected)
        << testing::PrintToString(std::u16string{Row.List}) << " "
        << testing::PrintToString(std::u16string{Row.Pattern});
  }
}

TEST_F(MapListTest, KeepsTheDevicesThatTheFilterAsksFor) {
  struct Case {
    const CHAR16* List;
    MapFilter Filter;
    bool Listed;
  };
  for (const Case& Row : {
           // A name gets its colon and may be a pattern.
           Case{u"FS0:;HD0b:;BLK1:", {u"hd0b"}, true},
           Case{u"FS0:;HD0b:;BLK1:", {u"fs*"}, true},
           Case{u"FS0:;HD0b:;BLK1:", {u"fs1"}, false},
           // A name decides alone: the other filters no longer let a device through.
           Case{u"FS0:;HD0b:;BLK1:", {u"fs1", true, true}, false},
           Case{u"BLK0:", {nullptr, true, false}, false},
           Case{u"BLK0:", {nullptr, false, true}, true},
           Case{u"FS0:;CD0a0:", {nullptr, true, false}, true},
           Case{u"mine:", {nullptr, true, true}, false},
           Case{u"FS0:;HD0b:;BLK1:", {nullptr, false, false, u"hd*"}, true},
           Case{u"FS0:;HD0b:;BLK1:", {nullptr, false, false, u"cd*"}, false},
           Case{u"FS1:;CD0a0:;BLK2:", {nullptr, false, false, u"cd*"}, true},
       }) {
    EXPECT_EQ(MapIsListed(Row.List, Row.Filter), Row.Listed ? EFI_SUCCESS : EFI_NOT_FOUND)
        << testing::PrintToString(std::u16string{Row.List});
  }
}

TEST_F(MapListTest, ShowsTheConsistentNameWhenOnlyThoseAreAskedFor) {
  struct Case {
    const CHAR16* List;
    bool ConsistentOnly;
    const CHAR16* Name;
    const CHAR16* Aliases;
  };
  for (const Case& Row : {
           Case{u"FS0:;HD0b:;BLK1:", false, u"FS0:", u"HD0b:;BLK1:"},
           Case{u"BLK0:", false, u"BLK0:", u""},
           Case{u"FS0:;HD0b:;BLK1:", true, u"HD0b:", u"FS0:;BLK1:"},
           // A consistent name at the end leaves no ";" behind.
           Case{u"FS0:;BLK1:;HD0b:", true, u"HD0b:", u"FS0:;BLK1:"},
           // HD names come before F names, wherever they stand.
           Case{u"FS0:;F0a:;HD1b:", true, u"HD1b:", u"FS0:;F0a:"},
           // Without a consistent name the primary one stays.
           Case{u"FS0:;BLK1:", true, u"FS0:", u"BLK1:"},
       }) {
    MapShownNames Shown;
    ASSERT_EQ(MapChooseNames(Row.List, Row.ConsistentOnly, Shown), EFI_SUCCESS);
    EXPECT_EQ(Shown.Name.View(), Row.Name) << testing::PrintToString(std::u16string{Row.List});
    EXPECT_EQ(Shown.Aliases.View(), Row.Aliases)
        << testing::PrintToString(std::u16string{Row.List});
  }
}

TEST(MapNameTest, OnlyLettersAndDigitsAreAlphanumeric) {
  EXPECT_TRUE(MapIsAlphanumeric(u"1data", 5));
  EXPECT_FALSE(MapIsAlphanumeric(u"my-name", 7));
  // Only the characters counted are judged.
  EXPECT_TRUE(MapIsAlphanumeric(u"fs0:", 3));
  EXPECT_FALSE(MapIsAlphanumeric(u"fs0:", 4));
  EXPECT_TRUE(MapIsAlphanumeric(u"ab", 10));
}

}  // namespace
