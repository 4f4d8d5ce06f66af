// Case folding and wildcards, as the shell uses them on file names.
#include <string>

#include <Host/DxeTest.h>

#include "Collation.h"

namespace {

class UnicodeCollationTest : public DxeTest {
 protected:
  UnicodeCollationTest() {
    EXPECT_EQ(InstallUnicodeCollation(), EFI_SUCCESS);
    Collation = LocateProtocolOrNull<EFI_UNICODE_COLLATION_PROTOCOL>();
  }

  bool Match(const CHAR16* String, const CHAR16* Pattern) {
    return Collation->MetaiMatch(Collation, String, Pattern);
  }

  EFI_UNICODE_COLLATION_PROTOCOL* Collation = nullptr;
};

TEST_F(UnicodeCollationTest, MatchesWildcardsInAnyCase) {
  struct Case {
    const CHAR16* String;
    const CHAR16* Pattern;
    bool Matches;
  };
  const Case kCases[] = {
      {u"startup.nsh", u"*.NSH", true},
      {u"startup.nsh", u"sta*", true},
      {u"startup.nsh", u"*.efi", false},
      {u"a", u"?", true},
      {u"", u"?", false},
      {u"", u"*", true},
      {u"abc", u"a*b*c*", true},
      {u"abcb", u"*b", true},
      {u"x5", u"x[0-9]", true},
      {u"xA", u"x[a-c]", true},
      {u"xd", u"x[a-c]", false},
      {u"x-", u"x[a-]", true},
      {u"x[", u"x[", false},
      {u"ÉTÉ", u"été", true},
      {u"FS0:\\EFI", u"fs?:\\*", true},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*c", false},
  };
  for (const Case& Each : kCases) {
    EXPECT_EQ(Match(Each.String, Each.Pattern), Each.Matches)
        << testing::PrintToString(std::u16string{Each.String}) << " "
        << testing::PrintToString(std::u16string{Each.Pattern});
  }
}

TEST_F(UnicodeCollationTest, ComparesAndConvertsCase) {
  EXPECT_EQ(Collation->StriColl(Collation, u"Hello", u"hELLO"), 0);
  EXPECT_LT(Collation->StriColl(Collation, u"abc", u"ABD"), 0);
  EXPECT_GT(Collation->StriColl(Collation, u"abcd", u"ABC"), 0);
  CHAR16 Text[] = u"Grüße, ×Ω";
  Collation->StrUpr(Collation, Text);
  EXPECT_EQ(std::u16string{Text}, u"GRÜßE, ×Ω");
  Collation->StrLwr(Collation, Text);
  EXPECT_EQ(std::u16string{Text}, u"grüße, ×Ω");
}

TEST_F(UnicodeCollationTest, ConvertsFatNames) {
  CHAR8 Fat[8] = {};
  EXPECT_FALSE(Collation->StrToFat(Collation, u"read me.txt", sizeof Fat, Fat));
  EXPECT_EQ(std::string(Fat, 8), "READMETX");
  EXPECT_TRUE(Collation->StrToFat(Collation, u"a*b\x2500", 4, Fat));
  EXPECT_EQ(std::string(Fat, 4), "A_B_");
  CHAR16 Name[9];
  Collation->FatToStr(Collation, 3, "AB\xC9XYZ", Name);
  EXPECT_EQ(std::u16string{Name}, u"AB\xC9");
  EXPECT_NE(LocateProtocolOrNull(kUnicodeCollation1ProtocolGuid), nullptr);
}

}  // namespace
