// Printing of named strings: formats from the package, escapes as attributes.
#include <gmock/gmock.h>

#include <Host/Shell/ShellTest.h>
#include <Library/HiiLib.h>
#include <Library/HiiStringBuilder.h>
#include <Library/ShellLib.h>

namespace {

using testing::ElementsAre;
using testing::Pair;

constexpr EFI_GUID kGuid = "5B7C1D2E-3F40-4152-8364-758697A8B9CA"_guid;
constexpr HiiText kEnglish[] = {{2, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"}, {3, u"100^% %E%d%N"}};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};
constexpr HiiPackages kStrings = StringPackages<kLanguages>();

class PrintTest : public ShellTest {
 protected:
  EFI_HII_HANDLE Package = HiiPublishPackages(kGuid, nullptr, {kStrings});
};

TEST_F(PrintTest, EscapesBecomeAttributesOnTheCurrentBackground) {
  Console.Mode.Attribute = 0x17;
  ASSERT_EQ(ShellLibPrintHii(Package, 2, u"cp", u"-z"), EFI_SUCCESS);
  EXPECT_EQ(Console.Transcript, u"cp: Unknown flag - '-z'\r\n");
  EXPECT_THAT(Console.Runs, ElementsAre(Pair(0x1F, u"cp"), Pair(0x17, u": Unknown flag - '"),
                                        Pair(0x1F, u"-z"), Pair(0x17, u"'\r\n")));
}

TEST_F(PrintTest, CaretPercentIsPlainAndMissingIdsPrintNothing) {
  ASSERT_EQ(ShellLibPrintHii(Package, 3, 7), EFI_SUCCESS);
  EXPECT_EQ(Console.Transcript, u"100% 7");
  EXPECT_EQ(ShellLibPrintHii(Package, 9), EFI_NOT_FOUND);
  EXPECT_EQ(Console.Transcript, u"100% 7");
}

}  // namespace
