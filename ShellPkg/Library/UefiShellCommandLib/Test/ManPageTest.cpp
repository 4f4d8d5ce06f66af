// Help pages: the title that must match, and the sections that are taken.
#include <Host/DxeTest.h>
#include <Library/ShellManLib.h>

namespace {

constexpr std::u16string_view kExitPage =
    u"# The page of exit.\r\n"
    u".TH exit 0 \"exits the script or shell\"\r\n"
    u".SH NAME\r\n"
    u"Exits the UEFI Shell or the current script.\r\n"
    u".SH SYNOPSIS\r\n"
    u"# not shown\r\n"
    u"exit [/b] [code]\r\n"
    u".SH OPTIONS\r\n"
    u"  /b   - only the script\r\n"
    u".TH other 0 \"the next page\"\r\n"
    u".SH NAME\r\n"
    u"Another command.\r\n";

class ManPageTest : public DxeTest {};

std::u16string Help(std::u16string_view Page, const CHAR16* Command, const CHAR16* Sections,
                    EFI_STATUS Expected = EFI_SUCCESS) {
  PoolString Text;
  EXPECT_EQ(ShellManGetPageText(Page, Command, Sections, Text), Expected);
  return std::u16string{Text.View()};
}

TEST_F(ManPageTest, SectionsComeInPageOrderWithoutCommentsOrHeadings) {
  EXPECT_EQ(Help(kExitPage, u"exit", u"NAME"), u"Exits the UEFI Shell or the current script.\r\n");
  EXPECT_EQ(Help(kExitPage, u"exit", u"OPTIONS,SYNOPSIS"),
            u"exit [/b] [code]\r\n  /b   - only the script\r\n");
  EXPECT_EQ(Help(kExitPage, u"exit", nullptr),
            u"Exits the UEFI Shell or the current script.\r\nexit [/b] [code]\r\n"
            u"  /b   - only the script\r\n");
  Help(kExitPage, u"exit", u"EXAMPLES", EFI_NOT_FOUND);
  // A request names whole sections.
  Help(kExitPage, u"exit", u"NAM", EFI_NOT_FOUND);
}

TEST_F(ManPageTest, TheTitleMatchesTheBaseNameIgnoringCase) {
  struct Case {
    const CHAR16* Command;
    bool Matches;
  };
  const Case kCases[] = {{u"EXIT", true},     {u"fs0:\\tools\\exit", true},
                         {u"fs0:exit", true}, {u"exi", false},
                         {u"exitx", false},   {u"other", false}};
  for (const Case& Each : kCases) {
    PoolString Text;
    EXPECT_EQ(ShellManGetPageText(kExitPage, Each.Command, u"NAME", Text) == EFI_SUCCESS,
              Each.Matches)
        << testing::PrintToString(std::u16string{Each.Command});
  }
}

TEST_F(ManPageTest, LongLinesAreCutAndReadingGoesOn) {
  const std::u16string Page = u".TH x 0 \"\"\n.SH NAME\n" + std::u16string(600, u'a') + u"\nend\n";
  EXPECT_EQ(Help(Page, u"x", nullptr), std::u16string(511, u'a') + u"\r\nend\r\n");
}

}  // namespace
