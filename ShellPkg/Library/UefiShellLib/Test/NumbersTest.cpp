// Number text and questions at the console.
#include <Host/Shell/ShellTest.h>
#include <Library/ShellLib.h>

namespace {

class NumbersTest : public ShellTest {};

TEST_F(NumbersTest, ReadsDecimalAndHexadecimalText) {
  struct Case {
    const CHAR16* Text;
    bool ForceHex;
    bool StopAtSpace;
    EFI_STATUS Status;
    UINT64 Value;
  };
  for (const Case& Each : std::initializer_list<Case>{
           {u"42", false, false, EFI_SUCCESS, 42},
           {u"0x1f", false, false, EFI_SUCCESS, 0x1F},
           {u"0x", false, false, EFI_SUCCESS, 0},
           {u"1F", false, false, EFI_SUCCESS, 0x1F},  // No decimal number, so hexadecimal.
           {u"10", true, false, EFI_SUCCESS, 0x10},
           {u"00x1F", false, false, EFI_SUCCESS, 0},
           {u"-5", false, false, EFI_SUCCESS, 0},
           {u"12 34", false, true, EFI_SUCCESS, 12},
           {u"12 34", false, false, EFI_INVALID_PARAMETER, 0},
           {u"x1F", false, false, EFI_INVALID_PARAMETER, 0},
           {u"5g", false, false, EFI_INVALID_PARAMETER, 0},
           {u"", false, false, EFI_INVALID_PARAMETER, 0},
           {u"18446744073709551615", false, false, EFI_SUCCESS, ~UINT64{0}},
           {u"18446744073709551616", false, false, EFI_DEVICE_ERROR, 0},
           {u"0x10000000000000000", false, false, EFI_DEVICE_ERROR, 0},
       }) {
    UINT64 Value = 0;
    EXPECT_EQ(ShellLibTextToUint64(Each.Text, &Value, Each.ForceHex, Each.StopAtSpace), Each.Status)
        << std::u16string_view{Each.Text}.size();
    if (Each.Status == EFI_SUCCESS) EXPECT_EQ(Value, Each.Value);
  }
  EXPECT_TRUE(ShellLibIsNumber(u"5a", false));
  EXPECT_TRUE(ShellLibIsNumber(u"-5", false));
  EXPECT_FALSE(ShellLibIsNumber(u"5g", false));
  EXPECT_EQ(ShellLibTextToUintn(u"ff"), 0xFFu);
  EXPECT_EQ(ShellLibTextToUintn(u"zz"), ~UINTN{0});
  // The strict form that if, stall and exit use: decimal, or hexadecimal after 0x.
  EXPECT_FALSE(ShellLibCheckNumberSyntax(u"abc", false));
  EXPECT_TRUE(ShellLibCheckNumberSyntax(u"5:30", true));
}

TEST_F(NumbersTest, PromptsUntilAKeyAnswers) {
  Keyboard.Type(u"xYq");
  ShellPromptAnswer Answer = ShellPromptAnswer::No;
  EXPECT_EQ(ShellLibPromptResponse(ShellPromptKind::YesNo, u"Sure 100%? ", &Answer), EFI_SUCCESS);
  EXPECT_EQ(Answer, ShellPromptAnswer::Yes);
  EXPECT_EQ(ShellLibPromptResponse(ShellPromptKind::QuitContinue, nullptr, &Answer), EFI_SUCCESS);
  EXPECT_EQ(Answer, ShellPromptAnswer::Quit);
  EXPECT_EQ(Console.Row(0), u"Sure 100%? xY");
  Keyboard.Type(u"ab\r\r");
  PoolString Text;
  EXPECT_EQ(ShellLibPromptResponse(ShellPromptKind::FreeForm, nullptr, nullptr, &Text),
            EFI_SUCCESS);
  EXPECT_EQ(Text, u"ab");
  EXPECT_EQ(ShellLibPromptResponse(ShellPromptKind::FreeForm, nullptr, nullptr, &Text),
            EFI_SUCCESS);
  EXPECT_FALSE(Text);
  // Without keys the console's error ends the question.
  EXPECT_EQ(ShellLibPromptResponse(ShellPromptKind::EnterContinue, nullptr, &Answer),
            EFI_DEVICE_ERROR);
}

}  // namespace
