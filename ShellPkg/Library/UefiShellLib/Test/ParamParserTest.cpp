// The parameter parser, over the grammar that every command shares.
#include <Host/Shell/ShellTest.h>
#include <Library/ShellLib.h>

namespace {

using Kind = SHELL_PARAM_KIND;

constexpr SHELL_PARAM_SPEC kTable[] = {
    {u"-r", Kind::Flag},        {u"-v", Kind::Value},       {u"-t", Kind::TimeValue},
    {u"-d", Kind::DoubleValue}, {u"-all", Kind::RestValue}, {u"-a", Kind::Start},
    {u"-x", Kind::Flag},
};

class ParamParserTest : public ShellTest {
 protected:
  EFI_STATUS Parse(std::vector<std::u16string> Words, bool AllowNumbers = false) {
    mWords = std::move(Words);
    mArgv.clear();
    for (std::u16string& Word : mWords) mArgv.push_back(Word.data());
    return ShellLibParseArgv(kTable, mArgv, AllowNumbers, Package, Problem);
  }
  std::u16string Value(const CHAR16* Key) const {
    const CHAR16* const Text = Package.Value(Key);
    return Text != nullptr ? Text : u"(null)";
  }
  std::u16string Operand(UINTN Index) const {
    const CHAR16* const Text = Package.Positional(Index);
    return Text != nullptr ? Text : u"(null)";
  }

  ShellParamPackage Package;
  PoolString Problem;

 private:
  std::vector<std::u16string> mWords;
  std::vector<CHAR16*> mArgv;
};

TEST_F(ParamParserTest, FlagsMatchIgnoringCaseAndOperandsCountFromTheCommand) {
  ASSERT_EQ(Parse({u"cmd", u"-R", u"x"}), EFI_SUCCESS);
  EXPECT_TRUE(Package.HasFlag(u"-r"));
  EXPECT_FALSE(Package.HasFlag(u"-x"));
  EXPECT_EQ(Operand(0), u"cmd");
  EXPECT_EQ(Operand(1), u"x");
  EXPECT_EQ(Package.PositionalCount(), 2u);
}

TEST_F(ParamParserTest, UnknownFlagsAreReportedAndHelpAndPagingAlwaysParse) {
  EXPECT_EQ(Parse({u"cmd", u"-q"}), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Problem, u"-q");
  EXPECT_EQ(Package.PositionalCount(), 0u);
  EXPECT_EQ(Parse({u"cmd", u"-?", u"-b"}), EFI_SUCCESS);
  EXPECT_TRUE(Package.HasFlag(u"-?"));
  EXPECT_TRUE(Package.HasFlag(u"-b"));
}

TEST_F(ParamParserTest, NumbersAreOperandsOnlyWhenAllowedOrEscaped) {
  EXPECT_EQ(Parse({u"cmd", u"-5"}), EFI_VOLUME_CORRUPTED);
  ASSERT_EQ(Parse({u"cmd", u"-5"}, true), EFI_SUCCESS);
  EXPECT_EQ(Operand(1), u"-5");
  ASSERT_EQ(Parse({u"cmd", u"^-5"}), EFI_SUCCESS);
  EXPECT_EQ(Operand(1), u"-5");
  EXPECT_EQ(Parse({u"cmd", u"-v", u"-5"}), EFI_VOLUME_CORRUPTED);
  ASSERT_EQ(Parse({u"cmd", u"-v", u"-5"}, true), EFI_SUCCESS);
  EXPECT_EQ(Value(u"-v"), u"-5");
  ASSERT_EQ(Parse({u"cmd", u"-t", u"-5:00"}, true), EFI_SUCCESS);
  EXPECT_EQ(Value(u"-t"), u"-5:00");
}

TEST_F(ParamParserTest, ValueKindsCollectWhatTheyTake) {
  ASSERT_EQ(Parse({u"cmd", u"-d", u"a", u"b", u"c"}), EFI_SUCCESS);
  EXPECT_EQ(Value(u"-d"), u"a b");
  EXPECT_EQ(Operand(1), u"c");

  ASSERT_EQ(Parse({u"cmd", u"-all", u"a", u"b", u"c", u"-r", u"d"}), EFI_SUCCESS);
  EXPECT_EQ(Value(u"-all"), u"a b c");
  EXPECT_EQ(Operand(1), u"d");

  ASSERT_EQ(Parse({u"cmd", u"-ahs"}), EFI_SUCCESS);
  EXPECT_EQ(Value(u"-a"), u"hs");

  // A value flag at the end, or right before another flag, has no value; the later of two wins.
  ASSERT_EQ(Parse({u"cmd", u"-v", u"1", u"-v", u"-r"}), EFI_SUCCESS);
  EXPECT_EQ(Value(u"-v"), u"(null)");
  ASSERT_EQ(Parse({u"cmd", u"-v", u"1", u"-v", u"2"}), EFI_SUCCESS);
  EXPECT_EQ(Value(u"-v"), u"2");
}

TEST_F(ParamParserTest, PagingFlagSwitchesPageBreakOn) {
  static bool Enabled;
  Enabled = false;
  gShellLibEnablePageBreak = [] { Enabled = true; };
  ASSERT_EQ(Parse({u"cmd", u"x", u"-b"}), EFI_SUCCESS);
  gShellLibEnablePageBreak = nullptr;
  EXPECT_TRUE(Enabled);
}

}  // namespace
