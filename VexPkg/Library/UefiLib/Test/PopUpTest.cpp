// The pop-up box: where its rows go, and how a line wider than the screen is shown.
#include <string>
#include <vector>

#include <Host/DxeTest.h>
#include <Protocol/SimpleTextOutput.h>

namespace {

// A screen of cells that keeps what is written at the cursor, and each piece of text as written.
class GridConsole {
 public:
  GridConsole() {
    mSelf = this;
    Out.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) EFIAPI {
      GridConsole& Self = *mSelf;
      Self.Writes.emplace_back(Text);
      for (; *Text != 0; ++Text) {
        const auto Row = static_cast<UINTN>(Self.Mode.CursorRow);
        const auto Column = static_cast<UINTN>(Self.Mode.CursorColumn);
        if (Row >= Self.Rows || Column >= Self.Columns) return EFI_DEVICE_ERROR;
        Self.mCells[Row][Column] = *Text;
        Self.mAttributes[Row][Column] = static_cast<UINTN>(Self.Mode.Attribute);
        ++Self.Mode.CursorColumn;
      }
      return EFI_SUCCESS;
    };
    Out.QueryMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN* Columns, UINTN* Rows)
                        EFIAPI {
                          *Columns = mSelf->Columns;
                          *Rows = mSelf->Rows;
                          return EFI_SUCCESS;
                        };
    Out.SetAttribute = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Attribute) EFIAPI {
      mSelf->Mode.Attribute = static_cast<INT32>(Attribute);
      return EFI_SUCCESS;
    };
    Out.SetCursorPosition = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Column, UINTN Row) EFIAPI {
      if (Column >= mSelf->Columns || Row >= mSelf->Rows) return EFI_UNSUPPORTED;
      mSelf->Mode.CursorColumn = static_cast<INT32>(Column);
      mSelf->Mode.CursorRow = static_cast<INT32>(Row);
      return EFI_SUCCESS;
    };
    Out.EnableCursor = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN Visible) EFIAPI {
      mSelf->Mode.CursorVisible = Visible;
      return EFI_SUCCESS;
    };
    Out.Mode = &Mode;
    Mode.Attribute = 0x07;
    Resize(80, 25);
  }

  void Resize(UINTN NewColumns, UINTN NewRows) {
    Columns = NewColumns;
    Rows = NewRows;
    mCells.assign(Rows, std::u16string(Columns, u' '));
    mAttributes.assign(Rows, std::vector<UINTN>(Columns, 0x07));
  }
  // The row's text without its trailing blanks.
  std::u16string Row(UINTN Row) const {
    std::u16string Text = mCells.at(Row);
    return Text.erase(Text.find_last_not_of(u' ') + 1);
  }
  UINTN AttributeAt(UINTN Column, UINTN Row) const { return mAttributes.at(Row).at(Column); }

  UINTN Columns = 0;
  UINTN Rows = 0;
  std::vector<std::u16string> Writes;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};

 private:
  std::vector<std::u16string> mCells;
  std::vector<std::vector<UINTN>> mAttributes;
  static inline GridConsole* mSelf;
};

class PopUpTest : public DxeTest {
 protected:
  PopUpTest() { gST->ConOut = &Console.Out; }

  // The screen's rows that are not blank.
  std::vector<std::u16string> Shown() const {
    std::vector<std::u16string> Rows;
    for (UINTN Row = 0; Row < Console.Rows; ++Row) {
      if (!Console.Row(Row).empty()) Rows.push_back(Console.Row(Row));
    }
    return Rows;
  }

  GridConsole Console;
};

std::u16string Bar(UINTN Width) { return std::u16string(Width, u'─'); }

TEST_F(PopUpTest, ALineWiderThanTheScreenWrapsAtItsLastBlankThatFits) {
  ShowPopUpLines(
      0x17, nullptr,
      {u"ERROR: Unsupported file type!",
       u"Only supports DER-encoded X509 certificate, AUTH_2 format data & executable EFI image"});
  const std::u16string Blank(78, u' ');
  const auto Centred = [&](std::u16string_view Text, UINTN Column) {
    std::u16string Row = u"│" + Blank + u"│";
    return Row.replace(1 + Column, Text.size(), Text);
  };
  // Three rows between the borders, across the whole screen, in the middle of its height.
  EXPECT_EQ(Console.Row(9), u"┌" + Bar(78) + u"┐");
  EXPECT_EQ(Console.Row(10), Centred(u"ERROR: Unsupported file type!", 24));
  EXPECT_EQ(
      Console.Row(11),
      Centred(u"Only supports DER-encoded X509 certificate, AUTH_2 format data & executable", 1));
  EXPECT_EQ(Console.Row(12), Centred(u"EFI image", 34));
  EXPECT_EQ(Console.Row(13), u"└" + Bar(78) + u"┘");
  EXPECT_EQ(Shown().size(), 5u);
  EXPECT_EQ(Console.AttributeAt(40, 12), 0x17u);
  // The console is as it was.
  EXPECT_EQ(Console.Mode.Attribute, 0x07);
  EXPECT_EQ(Console.Mode.CursorRow, 0);
  EXPECT_EQ(Console.Mode.CursorColumn, 0);
}

TEST_F(PopUpTest, WordsWiderThanTheBoxBreakAndRowsBeyondTheScreenAreLeftOut) {
  struct Case {
    UINTN Columns;
    UINTN Rows;
    std::vector<const CHAR16*> Lines;
    std::vector<std::u16string> Shown;
  };
  for (const Case& Each : {
           // A word breaks after the last character that fits; the blanks where a line breaks
           // are not shown, and an empty line keeps its row.
           Case{12,
                10,
                {u"", u"abcdefghijklmno pqrstu"},
                {
                    u"┌" + Bar(10) + u"┐",
                    u"│          │",
                    u"│abcdefghij│",
                    u"│  klmno   │",
                    u"│  pqrstu  │",
                    u"└" + Bar(10) + u"┘",
                }},
           // Short lines keep a narrow box, each centred in it.
           Case{20,
                6,
                {u"ab", u"abcd"},
                {
                    u"       ┌────┐",
                    u"       │ ab │",
                    u"       │abcd│",
                    u"       └────┘",
                }},
           // Only as many rows as the screen has room for.
           Case{8,
                6,
                {u"aaa bbb ccc ddd"},
                {
                    u"┌──────┐",
                    u"│ aaa  │",
                    u"│ bbb  │",
                    u"│ ccc  │",
                    u"└──────┘",
                }},
       }) {
    SCOPED_TRACE(Each.Columns);
    Console.Resize(Each.Columns, Each.Rows);
    // The lines go as a list of a fixed length, ended early by a null.
    std::vector<const CHAR16*> Lines = Each.Lines;
    ASSERT_LE(Lines.size(), 2u);
    Lines.resize(2, nullptr);
    ShowPopUpLines(0x17, nullptr, {Lines[0], Lines[1], nullptr});
    EXPECT_EQ(Shown(), Each.Shown);
  }
}

TEST_F(PopUpTest, ARowThatBreaksInsideWideTextStaysWide) {
  Console.Resize(8, 10);
  ShowPopUpLines(0x17, nullptr,
                 {u"a\xFFF1"
                  u"bcde"});
  // Six columns: "a" and two wide characters, then the other two on a row that starts wide.
  std::vector<std::u16string> Texts;
  for (const std::u16string& Text : Console.Writes) {
    if (Text.find(u'│') == std::u16string::npos && Text.find(u'─') == std::u16string::npos) {
      Texts.push_back(Text);
    }
  }
  EXPECT_EQ(Texts, (std::vector<std::u16string>{u"a\xFFF1"
                                                u"bc",
                                                u"\xFFF1"
                                                u"de"}));
}

}  // namespace
