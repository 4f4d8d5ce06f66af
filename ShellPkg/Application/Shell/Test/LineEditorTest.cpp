// The line editor over a fake console and keyboard.
#include <Host/Shell/ShellTest.h>

#include "LineEditor.h"

namespace {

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
  Console.Out.OutputString(&Console.Out, u"Shell> ");
  Keyboard.Type(u"ecxo");
  Keyboard.Press(SCAN_LEFT);
  Keyboard.Type(u"\bh");  // Backspace removes the x, then h goes in its place.
  Keyboard.Press(SCAN_END);
  Keyboard.Type(u" hi");
  Keyboard.Press(SCAN_HOME);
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
  Keyboard.Type(u"XY\r");
  EXPECT_EQ(Read(), u"XYc");
  Keyboard.Type(u"junk");
  Keyboard.Press(SCAN_ESC);
  Keyboard.Type(u"ok\r");
  EXPECT_EQ(Read(), u"ok");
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
  Keyboard.Type(u"!\r");
  EXPECT_EQ(Read(), u"second!");
}

TEST_F(LineEditorTest, TheLineStaysWithinItsLimitAndWraps) {
  Keyboard.Type(std::u16string(90, u'a') + u"bc\r");
  EXPECT_EQ(Read(91), std::u16string(90, u'a') + u"b");
  EXPECT_EQ(Console.Row(1), std::u16string(10, u'a') + u"b");
}

}  // namespace
