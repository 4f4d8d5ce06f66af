// hexedit at a scripted console: pressing, dragging and selecting with the mouse.
#include <span>
#include <string>

#include "EditorTest.h"

namespace {

// On 80 x 25 cells a count is a fifth of a column and an eighth of a row.
constexpr INT32 kColumnCounts = 5;
constexpr INT32 kRowCounts = 8;

// The screen column of a byte's high digit.
constexpr UINTN High(UINTN Byte) { return Byte <= 8 ? 3 * Byte + 7 : 3 * Byte + 8; }

std::string Counting(UINTN Count) {
  std::string Bytes;
  for (UINTN Value = 0; Value < Count; ++Value) Bytes += static_cast<char>(Value);
  return Bytes;
}

class HexEditorTest : public EditorTest {
 protected:
  // The mouse starts each session on the first byte's high digit.
  struct Point {
    UINTN Row;
    UINTN Column;
    bool Left;
  };
  // Moves the pointer to each point in turn, pressed or not.
  void Go(const std::vector<Point>& Points) {
    for (const Point& Each : Points) {
      Pointer.Report(static_cast<INT32>(Each.Column - mColumn) * kColumnCounts,
                     static_cast<INT32>(Each.Row - mRow) * kRowCounts, Each.Left);
      mRow = Each.Row;
      mColumn = Each.Column;
    }
  }
  // Saves under the file's own name and leaves.
  void SaveAndLeave() {
    Keyboard.Press(SCAN_F2);
    Keyboard.Type(u"\r");
    Keyboard.Press(SCAN_F3);
    mRow = 2;
    mColumn = High(1);
  }

  FakePointer Pointer{Keyboard, 8, 4};

 private:
  UINTN mRow = 2;
  UINTN mColumn = High(1);
};

TEST_F(HexEditorTest, ADragSelectsTheBytesThatCutAndPasteMove) {
  // A pointer that is not on the console's input handle is found too.
  Install(Pointer.Protocol);
  MakeFiles({{"f.bin", Counting(40)}});
  Go({{2, High(3), false}, {2, High(3), true}, {2, High(5), true}, {2, High(5), false}});
  // The band runs from the first selected digit to the last.
  Keyboard.Then([this] {
    for (const UINTN Cell : {High(3), High(3) + 2, High(5) + 1}) {
      EXPECT_EQ(Console.AttributeAt(Cell - 1, 1), 0x70u) << Cell;
    }
    for (const UINTN Cell : {High(2) + 1, High(5) + 2}) {
      EXPECT_EQ(Console.AttributeAt(Cell - 1, 1), 0x07u) << Cell;
    }
  });
  Keyboard.Press(SCAN_F6);
  Keyboard.Press(SCAN_PAGE_DOWN);
  Keyboard.Press(SCAN_END);
  Keyboard.Press(SCAN_F7);
  SaveAndLeave();
  EXPECT_EQ(Run(u"hexedit f.bin"), u"");
  EXPECT_EQ(File("f.bin"), Counting(2) + Counting(40).substr(5) + Counting(5).substr(2));
}

TEST_F(HexEditorTest, PressesAndDragsTakeTheByteUnderThePointer) {
  struct Case {
    const char* Name;
    std::vector<Point> Points;
    std::u16string Keys;  // Typed, or F6 for a cut when empty.
    std::string Bytes;    // The file afterwards.
  };
  const std::string Bytes = Counting(20);
  const std::vector<Case> Cases = {
      {"a drag backwards selects nothing",
       {{2, High(5), true}, {2, High(3), true}, {2, High(3), false}},
       u"",
       Bytes},
      {"a drag across lines",
       {{2, High(15), true}, {3, High(2), true}, {3, High(2), false}},
       u"",
       Bytes.substr(0, 14) + Bytes.substr(18)},
      {"a drag past the last byte ends on it",
       {{3, High(1), true}, {3, High(10), true}, {3, High(10), false}},
       u"",
       Bytes.substr(0, 16)},
      {"a press past the last byte takes the place after it",
       {{3, High(10), true}, {3, High(10), false}},
       u"7",
       Bytes + "\x07"},
      {"a press below the last line takes that line",
       {{9, High(2), true}, {9, High(2), false}},
       u"5",
       Bytes.substr(0, 17) + "\x15" + Bytes.substr(18)},
      {"a blank belongs to the byte after it",
       {{2, High(1) + 2, true}, {2, High(1) + 2, false}},
       u"A",
       Bytes.substr(0, 1) + "\x1A" + Bytes.substr(2)},
      {"the middle blank belongs to byte 9",
       {{2, High(8) + 3, true}, {2, High(8) + 3, false}},
       u"F",
       Bytes.substr(0, 8) + "\x8F" + Bytes.substr(9)},
      {"the pointer stays on the bytes",
       {{2, 1, true}, {2, 1, false}, {2, 79, true}, {2, 79, false}},
       u"C",
       Bytes.substr(0, 15) + "\xFC" + Bytes.substr(16)},
  };
  std::vector<std::pair<std::string, std::string>> Files;
  for (UINTN Index = 0; Index < Cases.size(); ++Index) {
    Files.emplace_back("f" + std::to_string(Index) + ".bin", Bytes);
  }
  Install(Pointer.Protocol, gST->ConsoleInHandle);
  MakeFiles(Files);
  for (UINTN Index = 0; Index < Cases.size(); ++Index) {
    const Case& Each = Cases[Index];
    SCOPED_TRACE(Each.Name);
    Go(Each.Points);
    if (Each.Keys.empty()) {
      Keyboard.Press(SCAN_F6);
    } else {
      Keyboard.Type(Each.Keys);
    }
    SaveAndLeave();
    const std::string Name = Files[Index].first;
    EXPECT_EQ(Run(u"hexedit " + std::u16string(Name.begin(), Name.end())), u"");
    EXPECT_EQ(File(Name), Each.Bytes);
  }
}

TEST_F(HexEditorTest, ASaveThatCannotWriteLeavesTheOldFile) {
  MakeFiles({{"f.bin", Counting(20)}});
  Disk->Fault = [](bool Write, std::span<const UINT8> Bytes) {
    return Write && Bytes.size() > 1 && Bytes[0] == 0xFF && Bytes[1] == 0x01 ? EFI_DEVICE_ERROR
                                                                             : EFI_SUCCESS;
  };
  Keyboard.Type(u"FF");
  Keyboard.Press(SCAN_F2);
  Keyboard.Type(u"\r");
  ExpectStatus(u"Disk Error. Try Again");
  Keyboard.Press(SCAN_F3);
  Keyboard.Type(u"n");
  EXPECT_EQ(Run(u"hexedit f.bin"), u"");
  Disk->Fault = nullptr;
  EXPECT_EQ(File("f.bin"), Counting(20));
  EXPECT_FALSE(Exists("editsave.tmp"));
}

TEST_F(HexEditorTest, AGrownMemoryBufferWritesExactlyItsLength) {
  for (UINTN Index = 0; Index < CpuIo.Memory.size(); ++Index) {
    CpuIo.Memory[Index] = static_cast<UINT8>(Index);
  }
  // Bytes 0 and 1 are cut and pasted back twice: 22 bytes, written into 20.
  Keyboard.Press(SCAN_F4);
  Keyboard.Press(SCAN_RIGHT);
  for (const UINT16 Key : {SCAN_F5, SCAN_F6, SCAN_F7, SCAN_F7, SCAN_F2}) Keyboard.Press(Key);
  Keyboard.Type(u"y");
  Keyboard.Press(SCAN_F3);
  EXPECT_EQ(Run(u"hexedit -m 0x10000 0x14"), u"");
  const std::string Bytes = Counting(64);
  const std::string Memory(CpuIo.Memory.begin(), CpuIo.Memory.end());
  EXPECT_EQ(Memory, Bytes.substr(0, 2) + Bytes.substr(0, 18) + Bytes.substr(20));
}

TEST_F(HexEditorTest, ACutAfterDeletionsPastTheSelectionKeepsTheClipboard) {
  MakeFiles({{"f.bin", Counting(10)}});
  // Byte 0 goes to the clipboard; then bytes 7 to 9 are selected and three bytes deleted.
  for (const UINT16 Key : {SCAN_F4, SCAN_F5, SCAN_F6}) Keyboard.Press(Key);
  for (int Step = 0; Step < 6; ++Step) Keyboard.Press(SCAN_RIGHT);
  Keyboard.Press(SCAN_F4);
  Keyboard.Press(SCAN_RIGHT);
  Keyboard.Press(SCAN_RIGHT);
  Keyboard.Press(SCAN_F5);
  Keyboard.Press(SCAN_HOME);
  for (int Step = 0; Step < 3; ++Step) Keyboard.Press(SCAN_DELETE);
  Keyboard.Press(SCAN_F6);
  ExpectStatus(u"No Block is Selected");
  Keyboard.Press(SCAN_END);
  Keyboard.Press(SCAN_F7);
  SaveAndLeave();
  EXPECT_EQ(Run(u"hexedit f.bin"), u"");
  EXPECT_EQ(File("f.bin"), Counting(10).substr(4) + Counting(1));
}

TEST_F(HexEditorTest, APasteThatCannotAllocateInsertsNothingAndTheEditorStays) {
  MakeFiles({{"f.bin", Counting(4)}});
  for (const UINT16 Key : {SCAN_F4, SCAN_F5, SCAN_F6}) Keyboard.Press(Key);
  Keyboard.Then([this] { Memory.FailAfter(0); });
  Keyboard.Press(SCAN_F7);
  Keyboard.Then([this] {
    EXPECT_TRUE(Memory.StopFailing());
    EXPECT_TRUE(Console.Row(1).starts_with(u"00000000 01 02 03    "));
  });
  Keyboard.Press(SCAN_F7);
  SaveAndLeave();
  EXPECT_EQ(Run(u"hexedit f.bin"), u"");
  EXPECT_EQ(File("f.bin"), Counting(4));
}

TEST_F(HexEditorTest, ExitKeepsTheChangesOfAReadOnlyFileThatCannotBeSaved) {
  MakeFiles({{"r.bin", Counting(4)}});
  Disk->Run("mattrib -i $I +r ::r.bin");
  Keyboard.Type(u"7");
  Keyboard.Press(SCAN_F3);
  Keyboard.Type(u"y");
  ExpectStatus(u"Read Only File Can Not Be Saved");
  Keyboard.Then([this] { EXPECT_NE(Console.Row(0).find(u"Modified"), std::u16string::npos); });
  Keyboard.Press(SCAN_F3);
  Keyboard.Type(u"n");
  EXPECT_EQ(Run(u"hexedit r.bin"), u"");
  EXPECT_EQ(File("r.bin"), Counting(4));
}

}  // namespace
