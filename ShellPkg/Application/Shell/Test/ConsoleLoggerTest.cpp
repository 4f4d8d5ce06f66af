// The console logger over the fake console: scroll-back, clearing, and page break.
#include <deque>

#include <Host/Shell/ShellTest.h>
#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Protocol/SimpleTextInputEx.h>

#include "BreakKeys.h"
#include "ConsoleLogger.h"
#include "ShellProtocol.h"
#include "Strings.h"

namespace {

// Checks the logger that takes the place of gST->ConOut and keeps a history of the rows written
// through it. Print writes to gST->ConOut, so text passes through the logger to the fake console,
// whose rows and transcript the tests read back. The screen has 25 rows of 80 columns and the
// history 75 rows, which the expected row numbers depend on. The fixture installs the logger
// before a test and must remove it afterwards to give the system table its console back.
class ConsoleLoggerTest : public ShellTest {
 protected:
  ConsoleLoggerTest() {
    gShellStrings = HiiPublishPackages(kShellStringsGuid, nullptr, {kShellStrings});
    EXPECT_EQ(ConsoleLoggerInstall(gImageHandle, Logger), EFI_SUCCESS);
  }
  // PageBreak is global state, so it is cleared here lest a later test stop at a prompt.
  ~ConsoleLoggerTest() override {
    gShellProtocolState.PageBreak = false;
    ConsoleLoggerUninstall(Logger);
    EXPECT_EQ(gST->ConOut, &Console.Out);
  }

  // A string_view need not end in a null, which OutputString requires, hence the copy.
  EFI_STATUS Print(std::u16string_view Text) {
    const std::u16string Copy{Text};
    return gST->ConOut->OutputString(gST->ConOut, Copy.c_str());
  }
  // Prints the lines From up to but not including To and stops at the first refusal, so a quit at
  // a page break reaches the caller.
  EFI_STATUS PrintLines(UINTN From, UINTN To) {
    for (UINTN Index = From; Index < To; ++Index) {
      RETURN_IF_ERROR(Print(u"line " + Number(Index) + u"\r\n"));
    }
    return EFI_SUCCESS;
  }
  static std::u16string Number(UINTN Value) {
    const std::string Digits = std::to_string(Value);
    return {Digits.begin(), Digits.end()};
  }
  std::u16string Top() const { return Console.Row(0); }

  CONSOLE_HISTORY_RECORD* Logger = nullptr;
};

TEST_F(ConsoleLoggerTest, PageUpAndDownMoveHalfAScreenWithinTheHistory) {
  ASSERT_EQ(PrintLines(0, 30), EFI_SUCCESS);
  // Thirty lines and the cursor's empty row make 31 rows; the 25 on screen start at row 31 - 25 =
  // 6.
  EXPECT_EQ(Logger->OriginalStartRow, 6u);
  EXPECT_EQ(Top(), u"line 6");
  ASSERT_EQ(ConsoleLogScroll(*Logger, false), EFI_SUCCESS);
  EXPECT_EQ(Top(), u"line 0");  // Only six rows were left.
  ASSERT_EQ(ConsoleLogScroll(*Logger, false), EFI_SUCCESS);
  EXPECT_EQ(Top(), u"line 0");
  ASSERT_EQ(ConsoleLogScroll(*Logger, true), EFI_SUCCESS);
  EXPECT_EQ(Top(), u"line 6");  // Never past the live screen.
  ASSERT_EQ(ConsoleLogScroll(*Logger, false), EFI_SUCCESS);
  ASSERT_EQ(ConsoleLogStopScroll(*Logger), EFI_SUCCESS);
  EXPECT_EQ(Top(), u"line 6");
  EXPECT_EQ(Console.Row(23), u"line 29");
  EXPECT_EQ(Console.Mode.CursorRow, 24);
  EXPECT_EQ(Console.Mode.CursorColumn, 0);
}

TEST_F(ConsoleLoggerTest, AFullHistoryDropsItsOldestRow) {
  ASSERT_EQ(PrintLines(0, 100), EFI_SUCCESS);
  EXPECT_EQ(Logger->OriginalStartRow, 50u);
  for (int Step = 0; Step < 10; ++Step) ConsoleLogScroll(*Logger, false);
  EXPECT_EQ(Top(), u"line 26");  // 75 rows are kept, the last of them the cursor's.
  ConsoleLogStopScroll(*Logger);
  EXPECT_EQ(Top(), u"line 76");
}

TEST_F(ConsoleLoggerTest, ClearingKeepsWhatScrolledOffAndWritesBelowIt) {
  ASSERT_EQ(PrintLines(0, 30), EFI_SUCCESS);
  ASSERT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_SUCCESS);
  ASSERT_EQ(Print(u"after\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Top(), u"after");
  ASSERT_EQ(ConsoleLogScroll(*Logger, false), EFI_SUCCESS);
  // Six rows had scrolled off before the clear. They stay, the rows that were on screen are gone,
  // and the new text follows at row 6.
  EXPECT_EQ(Top(), u"line 0");
  EXPECT_EQ(Console.Row(5), u"line 5");
  EXPECT_EQ(Console.Row(6), u"after");
}

TEST_F(ConsoleLoggerTest, PageBreakAsksAfterEachScreenAndAQuitStopsOutput) {
  ASSERT_EQ(ShellStartBreakKeys(true, false), EFI_SUCCESS);
  gShellProtocolState.PageBreak = true;
  Keyboard.Type(u"\rq");
  EXPECT_EQ(PrintLines(0, 100), EFI_DEVICE_ERROR);
  const std::u16string Prompt = u"Press ENTER to continue or 'Q' break:";
  const UINTN First = Console.Transcript.find(Prompt);
  ASSERT_NE(First, std::u16string::npos);
  EXPECT_EQ(Console.Transcript.substr(0, First).ends_with(u"line 23\r\n"), true);
  const UINTN Second = Console.Transcript.find(Prompt, First + 1);
  ASSERT_NE(Second, std::u16string::npos);
  EXPECT_EQ(Console.Transcript.substr(0, Second).ends_with(u"line 47\r\n"), true);
  EXPECT_EQ(Print(u"more"), EFI_DEVICE_ERROR);
  EXPECT_TRUE(ShellLibBreakRequested());
  ShellStopBreakKeys();
  // The next prompt lets output through again.
  ConsoleLogNewPrompt(*Logger);
  EXPECT_EQ(Print(u"more"), EFI_SUCCESS);
}

TEST_F(ConsoleLoggerTest, ALineWiderThanTheScreenCountsAsTwoRows) {
  gShellProtocolState.PageBreak = true;
  Keyboard.Type(u"\r");
  // 20 rows and the 100 characters, which wrap to two, make 22, so no prompt comes yet. The two
  // lines after them reach 24 and bring it.
  ASSERT_EQ(PrintLines(0, 20), EFI_SUCCESS);
  ASSERT_EQ(Print(std::u16string(100, u'x') + u"\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Console.Transcript.find(u"Press ENTER"), std::u16string::npos);
  ASSERT_EQ(PrintLines(20, 22), EFI_SUCCESS);
  EXPECT_NE(Console.Transcript.find(u"Press ENTER"), std::u16string::npos);
}

std::deque<EFI_KEY_DATA> mKeysEx;

EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA* Key) {
  if (mKeysEx.empty()) return EFI_NOT_READY;
  *Key = mKeysEx.front();
  mKeysEx.pop_front();
  return EFI_SUCCESS;
}

// A key is always waiting.
void EFIAPI SignalAgain(EFI_EVENT Event, void*) { gBS->SignalEvent(Event); }

TEST_F(ConsoleLoggerTest, CtrlSHaltsOutputUntilAnotherKey) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InputEx{};
  InputEx.ReadKeyStrokeEx = ReadKeyStrokeEx;
  // The notify function of an EVT_NOTIFY_WAIT event runs when the event is checked or waited for.
  // Signalling the event from there makes each wait end at once, so the queued keys are read
  // without a real keyboard.
  ASSERT_EQ(
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalAgain, nullptr, &InputEx.WaitForKeyEx),
      EFI_SUCCESS);
  gST->ConsoleInHandle = Install(InputEx);
  constexpr UINT32 kLeftControl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  mKeysEx = {{{SCAN_NULL, u's'}, {kLeftControl, 0}}, {{SCAN_NULL, u'x'}, {0, 0}}};
  // Output is halted by setting the flag directly, so the queued Ctrl-S is the second one.
  gShellOutputHalted = true;
  ASSERT_EQ(Print(u"after"), EFI_SUCCESS);
  EXPECT_TRUE(mKeysEx.empty());  // A second Ctrl-S kept it halted; the x let it go on.
  EXPECT_FALSE(gShellOutputHalted);
  EXPECT_EQ(Top(), u"after");
  gBS->CloseEvent(InputEx.WaitForKeyEx);
}

}  // namespace
