// The line editor over a fake console and keyboard.
#include <Host/Shell/ShellTest.h>
#include <Library/ShellFileLib.h>

#include "LineEditor.h"

namespace {

// Drives a LineEditor with keys that are queued on a fake keyboard before ReadLine is called, then
// checks the returned line and the rows of a fake console. A Read takes keys up to the one that
// ends the line, so several lines can be queued at once and read one after another. The fixture's
// editor lives for the whole test, so its history passes from one Read to the next.
// TabCompletionTest adds fake shell files whose names the Tab key can complete.
class LineEditorTest : public ShellTest {
 protected:
  std::u16string Read(UINTN MaxLength = 100) {
    PoolString Line;
    EXPECT_EQ(Editor.ReadLine(Keyboard.In, Console.Out, MaxLength, Line), EFI_SUCCESS);
    return std::u16string{Line.View()};
  }

  LineEditor Editor;
};

TEST_F(LineEditorTest, EditsInPlaceAndShowsTheLine) {
  // The prompt takes the first seven columns, so the editor has to redraw from the column where it
  // started, not from column 0.
  Console.Out.OutputString(&Console.Out, u"Shell> ");
  Keyboard.Type(u"ecxo");
  Keyboard.Press(SCAN_LEFT);
  Keyboard.Type(u"\bh");  // Backspace removes the x, then h goes in its place.
  Keyboard.Press(SCAN_END);
  Keyboard.Type(u" hi");
  Keyboard.Press(SCAN_HOME);
  // Home has put the cursor on the e, so Delete turns "echo hi" into "cho hi" before the E is
  // inserted in front.
  Keyboard.Press(SCAN_DELETE);
  Keyboard.Type(u"E\r");
  EXPECT_EQ(Read(), u"Echo hi");
  EXPECT_EQ(Console.Row(0), u"Shell> Echo hi");
  EXPECT_EQ(Console.Mode.CursorRow, 1);
}

TEST_F(LineEditorTest, OverwriteModeAndEscape) {
  Keyboard.Type(u"abc");
  Keyboard.Press(SCAN_HOME);
  Keyboard.Press(SCAN_INSERT);
  // X and Y replace a and b, and the c behind the cursor stays.
  Keyboard.Type(u"XY\r");
  EXPECT_EQ(Read(), u"XYc");
  Keyboard.Type(u"junk");
  Keyboard.Press(SCAN_ESC);
  Keyboard.Type(u"ok\r");
  EXPECT_EQ(Read(), u"ok");
  // The first line took row 0. On row 1 the four letters of "junk" must be wiped, not just
  // overwritten by the two of "ok".
  EXPECT_EQ(Console.Row(1), u"ok");
}

TEST_F(LineEditorTest, UpAndDownRecallTheHistory) {
  Keyboard.Type(u"first\r");
  Keyboard.Type(u"second\r");
  Keyboard.Type(u"\r");
  Read();
  Read();
  EXPECT_EQ(Read(), u"");
  EXPECT_EQ(Editor.History().size(), 2u);  // The empty line is not kept.
  Keyboard.Press(SCAN_UP);
  Keyboard.Press(SCAN_UP);
  Keyboard.Press(SCAN_DOWN);
  // Up, Up, Down passes second and first and comes back to second. The mark lands at its end, so
  // recall leaves the cursor behind the text.
  Keyboard.Type(u"!\r");
  EXPECT_EQ(Read(), u"second!");
}

TEST_F(LineEditorTest, TheLineStaysWithinItsLimitAndWraps) {
  Keyboard.Type(std::u16string(90, u'a') + u"bc\r");
  // The limit of 91 leaves room for the 90 letters and the b; the c is dropped and Enter still
  // ends the line.
  EXPECT_EQ(Read(91), std::u16string(90, u'a') + u"b");
  EXPECT_EQ(Console.Row(1), std::u16string(10, u'a') + u"b");
}

TEST_F(LineEditorTest, TheHistoryWrapsBothWaysAndKeepsTheNewest) {
  // 33 lines are entered, one more than the history keeps.
  for (int Index = 0; Index <= 32; ++Index) {
    const std::string Text = "line" + std::to_string(Index);
    Keyboard.Type(std::u16string{Text.begin(), Text.end()} + u"\r");
    Read();
  }
  ASSERT_EQ(Editor.History().size(), LineEditor::kHistoryLength);
  EXPECT_EQ(Editor.History()[0], u"line1");  // The first line was pushed out.
  Keyboard.Press(SCAN_DOWN);                 // The first Down gives the oldest.
  Keyboard.Type(u"\r");
  EXPECT_EQ(Read(), u"line1");
  // Reading line1 again made it the newest entry and left line2 as the oldest. So Up, Up, Down,
  // Down goes line1, line32, line1, line2.
  Keyboard.Press(SCAN_UP);
  Keyboard.Press(SCAN_UP);
  Keyboard.Press(SCAN_DOWN);
  Keyboard.Press(SCAN_DOWN);  // Past the newest to the oldest again.
  Keyboard.Type(u"\r");
  EXPECT_EQ(Read(), u"line2");
}

TEST_F(LineEditorTest, F7ShowsTheHistoryAndGivesAnEmptyLine) {
  Keyboard.Type(u"one\rtwo\r");
  Read();
  Read();
  // No Enter is queued here: F7 itself ends the Read and drops what was typed.
  Keyboard.Type(u"typed");
  Keyboard.Press(SCAN_F7);
  EXPECT_EQ(Read(), u"");
  EXPECT_NE(Console.Transcript.find(u" 1. one\r\n 2. two\r\n"), std::u16string::npos);
}

class TabCompletionTest : public LineEditorTest {
 protected:
  TabCompletionTest() {
    // The protocol has to be installed before the library is initialised, so that the library can
    // find it.
    Install(Files.Protocol, gImageHandle);
    ShellLibEnsureInitialized();
    for (const CHAR16* Name : {u"FS0:\\startup.nsh", u"FS0:\\start.efi", u"FS0:\\stale\\",
                               u"FS0:\\my file.txt", u"FS0:\\stale\\inner.txt"}) {
      // Indexing creates an empty entry; a name that ends in a backslash stands for a directory.
      Files.Files[Name];
    }
  }
  ~TabCompletionTest() override {
    // The library lets go of its protocols before the one it may be using is uninstalled.
    ShellLibReleaseProtocols();
    gBS->UninstallProtocolInterface(gImageHandle, &EFI_SHELL_PROTOCOL::kGuid, &Files.Protocol);
  }

  FakeShellFiles Files;
};

TEST_F(TabCompletionTest, TabStepsThroughTheNamesThatTheWordBegins) {
  Keyboard.Type(u"type sta\t\r");
  EXPECT_EQ(Read(), u"type stale");
  Keyboard.Type(u"type sta\t\t\t\t\r");
  EXPECT_EQ(Read(), u"type stale");  // Three names, and round again.
  Keyboard.Type(u"type stal\t\r");
  EXPECT_EQ(Console.Row(Console.Mode.CursorRow - 1), u"type stale");
  Read();
  Keyboard.Type(u"type fs0:\\stale\\\t\r");
  EXPECT_EQ(Read(), u"type fs0:\\stale\\inner.txt");
  // A name with a blank is put in quotes, so that it stays one argument.
  Keyboard.Type(u"type my\t\r");
  EXPECT_EQ(Read(), u"type \"my file.txt\"");
  Keyboard.Type(u"type nothing\t\r");
  EXPECT_EQ(Read(), u"type nothing");
}

TEST_F(TabCompletionTest, CdCompletesOnlyDirectories) {
  // Three names begin with s, but one of them is a directory, so the second Tab comes back to
  // stale.
  Keyboard.Type(u"cd s\t\t\r");
  EXPECT_EQ(Read(), u"cd stale");
}

TEST_F(TabCompletionTest, ACompletedNameStaysWithinTheLine) {
  Keyboard.Type(u"type sta\t\r");
  // "type sta" already fills all 8 characters, so completion adds nothing; with a limit of 9 one
  // more letter fits and the name is cut there.
  EXPECT_EQ(Read(8), u"type sta");
  Keyboard.Type(u"type sta\t\r");
  EXPECT_EQ(Read(9), u"type stal");
}

}  // namespace
