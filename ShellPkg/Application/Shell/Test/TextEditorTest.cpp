// edit at a scripted console: the mouse, keys with shift state, wide screens and saves that fail.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "EditorTest.h"

namespace {

using std::string_literals::operator""s;

// On 80 x 25 cells a count is a fifth of a column and an eighth of a row.
constexpr UINT64 kResolutionX = 8;
constexpr UINT64 kResolutionY = 4;
constexpr INT32 kColumnCounts = 5;
constexpr INT32 kRowCounts = 8;

class TextEditorTest : public EditorTest {
 protected:
  void Move(INT32 Columns, INT32 Rows, bool Left = false) {
    Pointer.Report(Columns * kColumnCounts, Rows * kRowCounts, Left);
  }
  void Click() {
    Pointer.Report(0, 0, true);
    Pointer.Report(0, 0, false);
  }

  FakePointer Pointer{Keyboard, kResolutionX, kResolutionY};
};

std::string Lines(int Count) {
  std::string Text;
  for (int Line = 1; Line <= Count; ++Line) {
    Text += "line" + std::string(Line < 10 ? "0" : "") + std::to_string(Line) + "\r\n";
  }
  return Text;
}

TEST_F(TextEditorTest, AClickPutsTheCursorOnTheCharacterUnderThePointer) {
  Install(Pointer.Protocol, gST->ConsoleInHandle);
  // Line 1 is wider than the screen; the others are "line02" and so on.
  MakeFiles({{"f.txt", std::string(100, 'x') + "\r\n" + Lines(30).substr(8)}});
  struct Case {
    const char* Name;
    std::vector<UINT16> Keys;  // Scan codes before the pointer moves.
    INT32 Columns;
    INT32 Rows;
    std::u16string Cursor;  // Row and column on the status bar.
    UINT64 ResolutionY = kResolutionY;
  };
  for (const Case& Each : {
           Case{"within the text", {}, 4, 2, u" 3,5 "},
           Case{"beyond the end of a line", {}, 20, 1, u" 2,7 "},
           Case{"held in the editing area", {}, -50, -50, u" 1,1 "},
           Case{"held at its far corner", {}, 100, 100, u" 23,7 "},
           Case{"on a view scrolled down", {SCAN_PAGE_DOWN}, 2, 2, u" 26,3 "},
           // End scrolls the long line so that text column 22 is on screen column 1.
           Case{"on a view scrolled sideways", {SCAN_END}, 9, 0, u" 1,31 "},
           // A device without a vertical axis moves only across.
           Case{"without a vertical axis", {}, 4, 2, u" 1,5 ", 0},
       }) {
    SCOPED_TRACE(Each.Name);
    Pointer.Mode.ResolutionY = Each.ResolutionY;
    for (const UINT16 Key : Each.Keys) Keyboard.Press(Key);
    Move(Each.Columns, Each.Rows);
    Click();
    ExpectStatus(Each.Cursor);
    Keyboard.Press(SCAN_F3);
    EXPECT_EQ(Run(u"edit f.txt"), u"");
  }
}

TEST_F(TextEditorTest, ThePointerCellShowsInverseAndPartsOfACellAddUp) {
  Install(Pointer.Protocol, gST->ConsoleInHandle);
  MakeFiles({{"f.txt", "abcdef\r\n"}});
  Keyboard.Then([this] { EXPECT_EQ(Console.AttributeAt(0, 1), 0x70u); });
  // Three fifths and two fifths of a column make one.
  Pointer.Report(3, 0, false);
  Keyboard.Then([this] { EXPECT_EQ(Console.AttributeAt(0, 1), 0x70u); });
  Pointer.Report(2, 0, false);
  Keyboard.Then([this] {
    EXPECT_EQ(Console.AttributeAt(0, 1), 0x07u);
    EXPECT_EQ(Console.AttributeAt(1, 1), 0x70u);
    EXPECT_EQ(Console.Row(1), u"abcdef");
  });
  Click();
  ExpectStatus(u" 1,2 ");
  Keyboard.Press(SCAN_F3);
  EXPECT_EQ(Run(u"edit f.txt"), u"");
}

TEST_F(TextEditorTest, KeysFromAConsoleThatReportsShiftState) {
  MakeFiles({});
  constexpr UINT32 kValid = FakeKeyboard::kShiftStateOnly;
  // A shifted printable comes without the Shift bit; with a modifier a key is no text.
  Keyboard.Type(u"a:", kValid);
  Keyboard.Type(u"B", kValid | EFI_LEFT_SHIFT_PRESSED);
  ExpectStatus(u"Unknown Command");
  Keyboard.Type(u"s", kValid | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_SHIFT_PRESSED);
  ExpectStatus(u"Unknown Command");
  // The help screen stays until Ctrl-W.
  Keyboard.Control(u'e');
  Keyboard.Type(u"w", kValid);
  Keyboard.Then([this] { EXPECT_EQ(Console.Row(3), u"Control Key   Function Key   Command"); });
  Keyboard.Control(u'w');
  Keyboard.Then([this] {
    EXPECT_EQ(Console.Row(1), u"a:");
    EXPECT_EQ(Console.Row(3), u"");
  });
  Keyboard.Control(u's');
  Keyboard.Type(u"\r", kValid);
  ExpectStatus(u"1 Lines Written");
  Keyboard.Control(u'q');
  EXPECT_EQ(Run(u"edit new.txt"), u"");
  EXPECT_EQ(File("new.txt"),
            "\xFF\xFE"
            "a\0:\0"s);
}

TEST_F(TextEditorTest, WideScreensAreDrawnAndBlankedWhole) {
  MakeFiles({{"f.txt", std::string(400, 'x') + "\r\n" + std::string(400, 'y')}});
  for (const UINTN Columns : {199u, 250u, 398u}) {
    SCOPED_TRACE(Columns);
    Console.Resize(Columns, 30);
    Keyboard.Then([this, Columns] {
      EXPECT_TRUE(Console.Row(0).starts_with(u"UEFI EDIT f.txt"));
      EXPECT_EQ(Console.Row(1), std::u16string(Columns, u'x'));
      EXPECT_EQ(Console.Row(29).substr(Columns - 21), u"|INS|   Help: Ctrl-E");
    });
    // A long answer fills the last row, which the status bar then blanks but for its last cell.
    Keyboard.Control(u'o');
    Keyboard.Type(std::u16string(100, u'z'));
    Keyboard.Then([this] { EXPECT_NE(StatusRow().find(u"zzzz"), std::u16string::npos); });
    Keyboard.Press(SCAN_ESC);
    Keyboard.Then([this, Columns] {
      EXPECT_EQ(StatusRow(),
                u" 1,1" + std::u16string(Columns - 25, u' ') + u"|INS|   Help: Ctrl-E");
      EXPECT_TRUE(Console.Row(0).starts_with(u"UEFI EDIT f.txt"));
    });
    // The cut line's row takes the next line, and the row after it is blanked.
    Keyboard.Control(u'k');
    Keyboard.Then([this, Columns] {
      EXPECT_EQ(Console.Row(1), std::u16string(Columns, u'y'));
      EXPECT_EQ(Console.Row(2), u"");
    });
    Keyboard.Control(u'q');
    Keyboard.Type(u"n");
    EXPECT_EQ(Run(u"edit f.txt"), u"");
  }
}

// Whether the bytes of a write hold Text.
bool Holds(std::span<const UINT8> Bytes, std::string_view Text) {
  return std::string_view{reinterpret_cast<const char*>(Bytes.data()), Bytes.size()}.find(Text) !=
         std::string_view::npos;
}

TEST_F(TextEditorTest, ASaveThatFailsLeavesTheOldFile) {
  using Fault = std::function<EFI_STATUS(bool, std::span<const UINT8>)>;
  // Fails the first write that holds Text once a write has held After.
  const auto FailWrite = [](std::string Text, std::string After = "") -> Fault {
    auto Armed = std::make_shared<bool>(After.empty());
    return [=](bool Write, std::span<const UINT8> Bytes) {
      if (!Write) return EFI_SUCCESS;
      if (*Armed && Holds(Bytes, Text)) return EFI_DEVICE_ERROR;
      if (!After.empty() && Holds(Bytes, After)) *Armed = true;
      return EFI_SUCCESS;
    };
  };
  struct Case {
    const char* Name;
    Fault Breaks;
    UINTN Largest;
    std::u16string Status;  // Empty when the editor ends.
    bool OldFileStays;
    std::string Scratch;  // What the scratch file holds, if it stays.
  };
  const std::vector<Case> Cases = {
      {"its write fails", FailWrite("new old"), 0, u"Disk Error. Try Again", true, ""},
      // The old file is gone once it is deleted, but the new text stays in the scratch file.
      {"the rename fails",
       FailWrite("F1      TXT",
                 "\xE5"
                 "1      TXT"),
       0, u"Write File Failed", false, "new old\r\n"},
      {"the output buffer cannot be had", nullptr, 1 << 20, u"", true, ""},
  };
  std::vector<std::pair<std::string, std::string>> Files;
  for (UINTN Index = 0; Index < Cases.size(); ++Index) {
    Files.emplace_back("f" + std::to_string(Index) + ".txt", "old\r\n");
  }
  MakeFiles(Files);
  for (UINTN Index = 0; Index < Cases.size(); ++Index) {
    const Case& Each = Cases[Index];
    SCOPED_TRACE(Each.Name);
    const std::string Name = Files[Index].first;
    Disk->Fault = Each.Breaks;
    if (Each.Largest != 0) Memory.Largest = Each.Largest;
    Keyboard.Type(u"new ");
    Keyboard.Press(SCAN_F2);
    Keyboard.Type(u"\r");
    if (!Each.Status.empty()) {
      ExpectStatus(Each.Status);
      Keyboard.Press(SCAN_F3);
      Keyboard.Type(u"n");
    }
    const std::u16string Shown = Run(u"edit " + std::u16string(Name.begin(), Name.end()));
    Disk->Fault = nullptr;
    Memory.Largest = UINTN{1} << 30;
    EXPECT_EQ(Shown, Each.Status.empty() ? u"edit: Memory allocation was not successful.\n" : u"");
    EXPECT_EQ(Exists(Name), Each.OldFileStays);
    if (Each.OldFileStays) EXPECT_EQ(File(Name), "old\r\n");
    EXPECT_EQ(Exists("editsave.tmp"), !Each.Scratch.empty());
    if (!Each.Scratch.empty()) {
      EXPECT_EQ(File("EDITSAVE.TMP"), Each.Scratch);
      Disk->Run("mdel -i $I ::EDITSAVE.TMP");
    }
  }
}

TEST_F(TextEditorTest, LinesKeepTheirZerosAndAPasteThatCannotAllocateChangesNothing) {
  MakeFiles({{"z.txt", "a\0b\r\nc"s}});
  Keyboard.Control(u'k');
  Keyboard.Then([this] { Memory.FailAfter(0); });
  Keyboard.Control(u'u');
  Keyboard.Then([this] {
    EXPECT_TRUE(Memory.StopFailing());
    EXPECT_EQ(Console.Row(1), u"c");
    EXPECT_EQ(Console.Row(2), u"");
  });
  Keyboard.Control(u'u');
  Keyboard.Control(u'u');
  // The first copy and the second join into one line.
  Keyboard.Press(SCAN_END);
  Keyboard.Press(SCAN_DELETE);
  Keyboard.Press(SCAN_F2);
  Keyboard.Type(u"\r");
  Keyboard.Press(SCAN_F3);
  EXPECT_EQ(Run(u"edit z.txt"), u"");
  EXPECT_EQ(File("z.txt"), "a\0ba\0b\r\nc"s);
}

TEST_F(TextEditorTest, AFileThatCannotBeLoadedIsNamedOnLeaving) {
  MakeFiles({{"odd.txt",
              "\xFF\xFE"
              "a"},
             {"bad.txt", "x"}});
  Disk->Run("mmd -i $I ::dir");
  // The directory that holds bad.txt cannot be read.
  Disk->Fault = [](bool Write, std::span<const UINT8> Bytes) {
    return !Write && Holds(Bytes, "BAD     TXT") ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  };
  EXPECT_EQ(Run(u"edit bad.txt"), u"edit: Read File Failed\n");
  Disk->Fault = nullptr;
  EXPECT_EQ(Run(u"edit odd.txt"), u"edit: File Format Wrong\n");
  EXPECT_EQ(Run(u"edit dir"), u"edit: Directory Can Not Be Edited\n");
}

TEST_F(TextEditorTest, AnEmptyReplacementMissesNoAdjacentMatch) {
  MakeFiles({{"r.txt", "aab"}});
  Keyboard.Press(SCAN_F5);
  Keyboard.Type(u"a\r\r");
  // Replace, find the next, replace, find the next.
  Keyboard.Type(u"yyyy");
  ExpectStatus(u"Search String Not Found");
  Keyboard.Press(SCAN_F2);
  Keyboard.Type(u"\r");
  Keyboard.Press(SCAN_F3);
  EXPECT_EQ(Run(u"edit r.txt"), u"");
  EXPECT_EQ(File("r.txt"), "b");
}

}  // namespace
