// The footer: which keys do what for the highlighted statement, and the form's hot keys.
#include <algorithm>
#include <optional>

#include <Library/DisplayFrameLib.h>
#include <Library/HiiWalk.h>
#include <Support/ByteReader.h>

namespace {

// A cell of the footer that is left as it is.
using Cell = std::optional<std::u16string_view>;

constexpr UINTN kHotKeysPerRow = 3;

struct FooterCells {
  Cell Lower[3];
  Cell Upper[3];
};

// Columns of the help cells, narrow areas clamped to one column.
struct FooterColumns {
  UINTN Column[3];
  UINTN Width[3];
};

UINTN AtLeastOne(UINTN Value, UINTN Less) { return Value > Less ? Value - Less : 1; }

FooterColumns KeyHelpColumns() {
  const EFI_SCREEN_DESCRIPTOR& Area = gScreenArea;
  const UINTN Third = (Area.RightColumn - Area.LeftColumn) / 3;
  return {{Area.LeftColumn + 2, Area.LeftColumn + Third, Area.LeftColumn + 2 * Third},
          {AtLeastOne(Third, 2), std::max<UINTN>(Third, 1),
           AtLeastOne(Area.RightColumn, Area.LeftColumn + 2 * Third + 1)}};
}

bool IsHexadecimal(const EFI_IFR_OP_HEADER& OpCode) {
  const auto* Numeric = IfrCast<EFI_IFR_NUMERIC>(OpCode);
  return Numeric != nullptr && (Numeric->Flags & EFI_IFR_DISPLAY) == EFI_IFR_DISPLAY_UINT_HEX;
}

}  // namespace

bool NumericHasStep(const EFI_IFR_OP_HEADER& OpCode) {
  const auto* Numeric = IfrCast<EFI_IFR_NUMERIC>(OpCode);
  if (Numeric == nullptr) return false;
  const UINTN Width = Numeric->Width();
  const ByteSpan Bytes = WholeOf(OpCode);
  const UINTN Offset = sizeof(EFI_IFR_NUMERIC) + 2 * Width;
  if (Offset + Width > Bytes.size()) return false;
  return std::any_of(Bytes.begin() + Offset, Bytes.begin() + Offset + Width,
                     [](UINT8 Byte) { return Byte != 0; });
}

namespace {

std::optional<FooterCells> CellsFor(const DISPLAY_STATEMENT* Statement, bool Selected,
                                    std::u16string_view Arrows2, std::u16string_view Arrows4) {
  const std::u16string_view Esc =
      gFormClass == FormClass::FrontPage ? u"" : DisplayString(DisplayText::Exit);
  const std::u16string_view Select = DisplayString(DisplayText::SelectEntry);
  const std::u16string_view Complete = DisplayString(DisplayText::CompleteEntry);
  const std::u16string_view ExitEntry = DisplayString(DisplayText::ExitEntry);
  if (Statement == nullptr) return FooterCells{{u"", u"", Esc}, {u""}};
  const EFI_IFR_OP_HEADER& OpCode = *Statement->OpCode;
  switch (OpCode.OpCode) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
      return FooterCells{{Arrows2, u"", Esc}, {u""}};
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_STRING_OP:
      if (!Selected) return FooterCells{{Arrows2, Select, Esc}, {u""}};
      if (OpCode.OpCode == EFI_IFR_REF_OP) return FooterCells{{u"", u"", u""}, {u""}};
      return FooterCells{{u"", Complete, ExitEntry}, {u""}};
    case EFI_IFR_CHECKBOX_OP:
      return FooterCells{{Arrows2, DisplayString(DisplayText::ToggleCheckBox), Esc}, {u""}};
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP: {
      if (Selected) {
        const EFI_STRING_ID Hint =
            IsHexadecimal(OpCode) ? DisplayText::HexInput : DisplayText::DecimalInput;
        return FooterCells{{u"", Complete, ExitEntry}, {u"", DisplayString(Hint), u""}};
      }
      const bool IsNumeric = OpCode.OpCode == EFI_IFR_NUMERIC_OP;
      const std::u16string_view Adjust =
          !IsNumeric || NumericHasStep(OpCode) ? DisplayString(DisplayText::AdjustValue) : u"";
      return FooterCells{{IsNumeric ? Arrows2 : Arrows4, Select, Esc}, {Adjust}};
    }
    case EFI_IFR_ONE_OF_OP:
      if (!Selected) return FooterCells{{Arrows2, Select, Esc}, {u""}};
      return FooterCells{{Arrows2, Complete, ExitEntry}, {u"", u"", u""}};
    case EFI_IFR_ORDERED_LIST_OP:
      if (!Selected) return FooterCells{{Arrows2, Select, Esc}, {u""}};
      return FooterCells{{Arrows2, Complete, ExitEntry},
                         {DisplayString(DisplayText::MoveSelectionUp), u"",
                          DisplayString(DisplayText::MoveSelectionDown)}};
    default:
      return std::nullopt;
  }
}

// From the right, so that a text wider than its cell is not cut by the blanks of the next.
void DrawCells(const Cell (&Cells)[3], UINTN Row, const FooterColumns& Columns) {
  for (UINTN Index = 3; Index-- > 0;) {
    if (Cells[Index]) {
      DrawTextInWidth(Columns.Column[Index], Row, *Cells[Index], Columns.Width[Index]);
    }
  }
}

}  // namespace

void DrawKeyHelp(const DISPLAY_FORM& Form, const DISPLAY_STATEMENT* Statement, bool Selected) {
  if ((Form.Attribute & DISPLAY_MODAL) != 0) return;
  const EFI_SCREEN_DESCRIPTOR& Area = gScreenArea;
  const UINTN LowerRow = Area.BottomRow - 3;
  const UINTN UpperRow = Area.BottomRow - gFooterRows;
  SetAttribute(Colour::KeyHelp);
  DrawTextAt(Area.LeftColumn + 1, LowerRow, u" ");
  DrawTextAt(Area.LeftColumn + 1, UpperRow, u" ");

  const std::u16string_view Highlight = DisplayString(DisplayText::MoveHighlight);
  const PoolString Arrows2 = Formatted(u"%c%c%s", ARROW_UP, ARROW_DOWN, Highlight.data());
  const PoolString Arrows4 =
      Formatted(u"%c%c%c%c%s", ARROW_UP, ARROW_DOWN, ARROW_RIGHT, ARROW_LEFT, Highlight.data());
  const auto Cells = CellsFor(Statement, Selected, Arrows2, Arrows4);
  if (!Cells) return;
  // The hot keys share the upper row, and an editor's hint must not be blanked by them.
  DrawHotKeyHelp(Form, !Selected);
  SetAttribute(Colour::KeyHelp);
  const FooterColumns Columns = KeyHelpColumns();
  DrawCells(Cells->Lower, LowerRow, Columns);
  DrawCells(Cells->Upper, UpperRow, Columns);
}

void DrawHotKeyHelp(const DISPLAY_FORM& Form, bool Show) {
  const EFI_SCREEN_DESCRIPTOR& Area = gScreenArea;
  const UINTN Third = (Area.RightColumn - Area.LeftColumn) / 3;
  const UINTN Columns[kHotKeysPerRow] = {Area.LeftColumn + 2 * Third, Area.LeftColumn + Third,
                                         Area.LeftColumn + 2};
  const UINTN Widths[kHotKeysPerRow] = {AtLeastOne(Third, 1), std::max<UINTN>(Third, 1),
                                        AtLeastOne(Third, 2)};
  const auto RowOf = [&](UINTN Index) { return Area.BottomRow - 4 - Index / kHotKeysPerRow; };
  SetAttribute(Colour::KeyHelp);
  UINTN Count = 0;
  for (const DISPLAY_HOT_KEY& Key : Form.HotKeyListHead) {
    const UINTN Position = Count % kHotKeysPerRow;
    // Cut where the cell ends; a help shorter than the cell is written whole.
    const std::u16string_view Help = Key.HelpString != nullptr ? Key.HelpString : u"";
    DrawTextInWidth(Columns[Position], RowOf(Count),
                    Show ? Help.substr(0, std::min(Help.size(), Widths[Position])) : u"",
                    Widths[Position]);
    ++Count;
  }
  if (!Show || Count == 0) return;
  const UINTN SpareRow = RowOf(Count);
  if (Count % kHotKeysPerRow == 0) DrawTextInWidth(Columns[0], SpareRow, u"", Widths[0]);
  if (Count % kHotKeysPerRow != 2) DrawTextInWidth(Columns[1], SpareRow, u"", Widths[1]);
}
